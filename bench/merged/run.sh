#!/usr/bin/env bash
# Times twincheck and pairsieve on generated merged lists of 10,000 and 100,000
# sources (7 bands, dump files and the second list in shuffled order), against the
# floor of reading the same files line by line.
# env: BIN (programs), BENCH_BIN (genmerged, readfloor)
set -euo pipefail
: "${BIN:?}" "${BENCH_BIN:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

declare -A tw ps ftw fps
for n in 10000 100000; do
    d=$work/n$n
    mkdir -p "$d"
    "$BENCH_BIN/genmerged" "$n" "$d"
    t0=$(now); "$BIN/twincheck" "$d/merged.tbl" "$d/shuffled.tbl" -o "$d/twin.tbl" >/dev/null; t1=$(now)
    tw[$n]=$(elapsed "$t0" "$t1")
    t0=$(now); "$BIN/pairsieve" "$d/list.txt" "$d/veto.tbl" >/dev/null; t1=$(now)
    ps[$n]=$(elapsed "$t0" "$t1")
    # The floor: the same files read line by line, nothing done with them.
    t0=$(now); "$BENCH_BIN/readfloor" "$d/merged.tbl" "$d/shuffled.tbl" >/dev/null; t1=$(now)
    ftw[$n]=$(elapsed "$t0" "$t1")
    t0=$(now); "$BENCH_BIN/readfloor" "$d/merged.tbl" "$d"/dump*.txt >/dev/null; t1=$(now)
    fps[$n]=$(elapsed "$t0" "$t1")
    printf 'n=%-6d twincheck %6ss (floor %6ss)  pairsieve %6ss (floor %6ss)  %d vetoed rows\n' "$n" "${tw[$n]}" \
        "${ftw[$n]}" "${ps[$n]}" "${fps[$n]}" "$(grep -vc '^[\\|]' "$d/veto.tbl" || true)"
done
awk -v t1="${tw[10000]}" -v t2="${tw[100000]}" -v p1="${ps[10000]}" -v p2="${ps[100000]}" \
    -v ft="${ftw[100000]}" -v fp="${fps[100000]}" 'BEGIN {
    printf "growth 10k -> 100k: twincheck %.1f, pairsieve %.1f (goal <= 12)\n", t2 / t1, p2 / p1
    printf "at 100k over the read floor: twincheck %.1f times, pairsieve %.1f times (goal <= 5)\n", t2 / ft, p2 / fp
}'
