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
# The best of three runs of a command (the machine may be shared): its seconds.
best() {
    local b="" t0 t1 e
    for _ in 1 2 3; do
        t0=$(now); "$@" >/dev/null; t1=$(now)
        e=$(elapsed "$t0" "$t1")
        b=$(awk -v a="$b" -v e="$e" 'BEGIN { print (a == "" || e < a) ? e : a }')
    done
    echo "$b"
}

declare -A tw ps ftw fps
for n in 10000 100000; do
    d=$work/n$n
    mkdir -p "$d"
    "$BENCH_BIN/genmerged" "$n" "$d"
    tw[$n]=$(best "$BIN/twincheck" "$d/merged.tbl" "$d/shuffled.tbl" -o "$d/twin.tbl")
    ps[$n]=$(best "$BIN/pairsieve" "$d/list.txt" "$d/veto.tbl")
    # The floor: the same files read line by line, nothing done with them.
    ftw[$n]=$(best "$BENCH_BIN/readfloor" "$d/merged.tbl" "$d/shuffled.tbl")
    fps[$n]=$(best "$BENCH_BIN/readfloor" "$d/merged.tbl" "$d"/dump*.txt)
    printf 'n=%-6d twincheck %6ss (floor %6ss)  pairsieve %6ss (floor %6ss)  %d vetoed rows\n' "$n" "${tw[$n]}" \
        "${ftw[$n]}" "${ps[$n]}" "${fps[$n]}" "$(grep -vc '^[\\|]' "$d/veto.tbl" || true)"
done
awk -v t1="${tw[10000]}" -v t2="${tw[100000]}" -v p1="${ps[10000]}" -v p2="${ps[100000]}" \
    -v ft="${ftw[100000]}" -v fp="${fps[100000]}" 'BEGIN {
    printf "growth 10k -> 100k: twincheck %.1f, pairsieve %.1f (goal <= 12)\n", t2 / t1, p2 / p1
    printf "at 100k over the read floor: twincheck %.1f times, pairsieve %.1f times (goal <= 5)\n", t2 / ft, p2 / fp
}'
