#!/bin/bash
# Co-addition benchmark: FIF 8000 x 8000, tiles of 1000, 400 masks of 1024 x 1024, all 15 bits,
# multi-plane and single-plane output. Prints the run time of tessel_flagstack, that of a floor
# program (read every mask once, write as many output bytes) and their ratio.
set -euo pipefail
: "${BIN:?BIN must name the programs folder}" "${BENCH_BIN:?BENCH_BIN must name the bench programs folder}"
FRAME=${FRAME:-8000} NMASKS=${NMASKS:-400} SIZE=${SIZE:-1024} TILE=${TILE:-1000}
work=$(mktemp -d "${TMPDIR:-/tmp}/flagstack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out" "$work/floor"
echo "generating $NMASKS masks of $SIZE x $SIZE in a $FRAME x $FRAME frame"
"$BENCH_BIN/flagstack_bench_gen" "$work/in" "$FRAME" "$NMASKS" "$SIZE"

now() { date +%s.%N; }
# The machine may be shared: each program runs REPEAT times, alternating, and the fastest run of
# each counts. Each timed run starts with the page cache written back, so neither pays for the other.
REPEAT=${REPEAT:-3}
best_run=999999 best_floor=999999
for ((i = 0; i < REPEAT; i++)); do
    rm -rf "$work/out" "$work/floor"
    mkdir -p "$work/out" "$work/floor"
    sync
    t0=$(now)
    "$BIN/tessel_flagstack" -f "$work/in/fif.tbl" -g "$work/in/geom.tbl" -to "$work/out/tiles.tbl" \
        -ti "$work/out/assoc.txt" -tx "$TILE" -ty "$TILE" -b 32767 -mp -sp "$work/out/single" \
        -o "$work/out/multi" >"$work/run.log"
    t1=$(now)
    ntiles=$(wc -l <"$work/out/multi_Tiles_List")
    [ "$ntiles" -gt 0 ] || { echo "tessel_flagstack wrote no tiles"; exit 1; }
    sync
    t2=$(now)
    "$BENCH_BIN/flagstack_floor" "$work/floor" "$ntiles" "$TILE" "$TILE" 15 "$work"/in/mask*.fits >/dev/null
    t3=$(now)
    best_run=$(awk -v a="$t0" -v b="$t1" -v m="$best_run" 'BEGIN { t = b - a; print (t < m ? t : m) }')
    best_floor=$(awk -v a="$t2" -v b="$t3" -v m="$best_floor" 'BEGIN { t = b - a; print (t < m ? t : m) }')
done
tail -n 2 "$work/run.log"
awk -v run="$best_run" -v floor="$best_floor" -v n="$ntiles" -v r="$REPEAT" 'BEGIN {
    printf "tiles written      %d\n", n;
    printf "tessel_flagstack   %.2f s (fastest of %d)\n", run, r;
    printf "floor              %.2f s (fastest of %d)\n", floor, r;
    printf "ratio              %.2f\n", run / floor }'
