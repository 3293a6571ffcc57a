#!/bin/bash
# Record layer throughput on a generated 100,000-line table (kept in a temp folder).
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$BENCH_BIN/toolrec_bench" "$tmp/in.tbl" "$tmp/out.tbl" 100000
