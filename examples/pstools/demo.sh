#!/usr/bin/env bash
# Rescales the position uncertainties of a point-source list, then shifts its
# positions onto a reference frame.
# usage: demo.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"

# Variances scaled by 1.2 (X) and 1.1 (Y), with a small floor added.
"$bin/sigtune" -i "$here/sources.tbl" -o "$out/sources_tuned.tbl" \
    -xs 1.2 -ys 1.1 -xb 0.0001 -yb 0.0001
# Positions moved by +0.35 pixel in X and -1.2 pixels in Y.
"$bin/skyalign" -i "$out/sources_tuned.tbl" -o "$out/sources_aligned.tbl" -x 0.35 -y -1.2
cat "$out/sources_aligned.tbl"
