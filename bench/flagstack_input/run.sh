#!/bin/bash
# Input-step benchmark: the FIF, geometry table (or image list) and header check of N masks,
# for N and 4 N masks. The run is stopped right after the input steps by a negative tile size,
# so the times are those of the input alone; they should grow linearly with N.
set -euo pipefail
: "${BIN:?BIN must name the programs folder}" "${BENCH_BIN:?BENCH_BIN must name the bench programs folder}"
N=${N:-2500}
work=$(mktemp -d "${TMPDIR:-/tmp}/flagstack-input-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
for n in "$N" $((4 * N)); do
    mkdir -p "$work/$n"
    "$BENCH_BIN/flagstack_input_gen" "$work/$n" "$n"
    for geom in geom.tbl masks.lst; do
        t0=$(now)
        "$BIN/tessel_flagstack" -f "$work/$n/fif.tbl" -g "$work/$n/$geom" -to "$work/$n/t.tbl" \
            -ti "$work/$n/ti.txt" -tx -1 >"$work/$n/run.log" || true
        t1=$(now)
        grep -q "Negative input for tile size" "$work/$n/run.log" || { echo "input steps failed"; cat "$work/$n/run.log"; exit 1; }
        awk -v a="$t0" -v b="$t1" -v n="$n" -v g="$geom" 'BEGIN { printf "%-10s %6d masks  %.3f s  %.1f us/mask\n", g, n, b - a, (b - a) / n * 1e6 }'
    done
done
