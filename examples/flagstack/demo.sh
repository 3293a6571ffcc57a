#!/bin/bash
# Co-adds the example masks: demo.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The geometry table names the masks relative to this folder.
cd "$here"
"$bin/tessel_flagstack" -n flagstack.nl -f fif.tbl -g geom.tbl -to "$out/tiles.tbl" -ti "$out/tile_images.txt" \
    -o "$out/flagstack" -sp "$out/flagstack_sp" >"$out/console.txt" || {
    echo "tessel_flagstack failed; see $out/console.txt"
    exit 1
}
echo "tessel_flagstack results in $out:"
echo "  tile table           $out/tiles.tbl"
echo "  tile/image file      $out/tile_images.txt"
echo "  multi-plane images   $(tr '\n' ' ' <"$out/flagstack_Tiles_List")"
echo "  single-plane images  $(tr '\n' ' ' <"$out/flagstack_sp_Tiles_List")"
echo "  console output       $out/console.txt"
