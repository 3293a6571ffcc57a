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

# The other half of the chain: paste the tiles back into full-frame images.
"$bin/tessel_flagmerge" -f fif.tbl -g "$out/tiles.tbl" -o "$out/full_frame.fits" >"$out/merge_console.txt" &&
"$bin/tessel_flagmerge" -f fif.tbl -g "$out/flagstack_sp_Tiles_List" -o "$out/full_frame_sp.fits" \
    >>"$out/merge_console.txt" || {
    echo "tessel_flagmerge failed; see $out/merge_console.txt"
    exit 1
}
echo "tessel_flagmerge results in $out:"
echo "  full-frame cube      $out/full_frame.fits"
echo "  full-frame mask      $out/full_frame_sp.fits"
echo "  console output       $out/merge_console.txt"
