#!/usr/bin/env bash
# Runs twincheck and pairsieve on the shipped merged-source example.
# usage: demo.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cp "$here"/merged.tbl "$here"/merged2.tbl "$here"/dump?.txt "$here"/clean.txt "$here"/list.txt "$out"/
cd "$out"
echo "-- twincheck merged.tbl merged2.tbl -a"
"$bin/twincheck" merged.tbl merged2.tbl -a -o twin.tbl
cat twin.tbl
echo "-- pairsieve list.txt vetoes.tbl clean.txt chisq_hist.tbl quadrants.tbl"
"$bin/pairsieve" list.txt vetoes.tbl clean.txt chisq_hist.tbl quadrants.tbl
cat vetoes.tbl
head -12 chisq_hist.tbl
cat quadrants.tbl
echo "-- pairsieve list.txt merged_chisq.tbl -c"
"$bin/pairsieve" list.txt merged_chisq.tbl -c
cat merged_chisq.tbl
