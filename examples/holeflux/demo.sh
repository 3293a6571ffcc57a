#!/usr/bin/env bash
# Fills the empty bands of a two-band merged list from its two band images and
# writes a calibration table for the detected bands.
# usage: demo.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"   # the namelist names the calibration table relative to the run folder
"$bin/holeflux" "$here/merged.tbl" filled.tbl "$here/band1" "$here/band2" -n "$here/holeflux.nml"
echo "band-filled file: $out/filled.tbl"
cat filled.tbl
echo "calibration table: $out/calib.tbl"
cat calib.tbl
