#!/usr/bin/env bash
# holeflux on seven float32 images of 4096 x 4096 (noise, a Gaussian source at every
# merged position, a 6-pixel NaN border, 25 NaN patches; 1.2" pixels in bands 1-4,
# 2.45", 9.8" and 16" in bands 5-7), 100,000 merged sources with 209,981 empty band
# entries, the default radii and byteswap = T. Prints the run time, the time of a floor
# program (read each image once, copy the merged file line by line) and their ratio,
# and checks every output against the build of commit ab4ee9e: this workload, and on
# its first 10,000 sources the calibration mode with its table, the mean background
# and byteswap = F (the image words taken as they lie: NaNs, infinities, tiny values).
# env: BIN (programs), BENCH_BIN (holeflux_bench_gen, holeflux_floor);
#      REF (reference build folder, default REF_ROOT/holeflux-ab4ee9e), SIZE, NSRC, NFILL, REPEAT
set -euo pipefail
: "${BIN:?BIN must name the programs folder}" "${BENCH_BIN:?BENCH_BIN must name the bench programs folder}"
SIZE=${SIZE:-4096} NSRC=${NSRC:-100000} NFILL=${NFILL:-209981} NSMALL=${NSMALL:-10000} REPEAT=${REPEAT:-3}
BASE=ab4ee9e
REF=${REF:-${REF_ROOT:?REF_ROOT must name the folder of reference builds}/holeflux-$BASE}
src=$(cd "$(dirname "$0")/../.." && pwd)

# The reference: the tool as it was before this work, built once and kept.
if [ ! -x "$REF/build/bin/holeflux" ]; then
    echo "building the reference holeflux of $BASE in $REF"
    rm -rf "$REF" && mkdir -p "$REF"
    git -C "$src" archive "$BASE" | tar -x -C "$REF"
    cmake -S "$REF" -B "$REF/build" -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
    cmake --build "$REF/build" -j4 --target holeflux >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/holeflux-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "generating 7 images of $SIZE x $SIZE, $NSRC sources, $NFILL empty band entries"
"$BENCH_BIN/holeflux_bench_gen" "$work" "$SIZE" "$NSRC" "$NFILL" "$NSMALL"
imgs=("$work"/band1 "$work"/band2 "$work"/band3 "$work"/band4 "$work"/band5 "$work"/band6 "$work"/band7)
echo "&hfin byteswap = T /" >"$work/fill.nml"

now() { date +%s.%N; }
# The machine may be shared: each program runs REPEAT times, alternating, and the fastest run counts.
# Each timed run starts with the page cache written back (the benchmarks before this one write
# gigabytes), so neither program pays for what another wrote.
best_run=999999 best_floor=999999
for ((k = 0; k < REPEAT; k++)); do
    sync
    t0=$(now)
    "$BIN/holeflux" "$work/merged.tbl" "$work/filled.tbl" "${imgs[@]}" -n "$work/fill.nml" >"$work/console.txt"
    t1=$(now)
    sync
    t2=$(now)
    "$BENCH_BIN/holeflux_floor" "$work/merged.tbl" "$work/floor.tbl" "$work"/band*.fits >/dev/null
    t3=$(now)
    best_run=$(awk -v a="$t0" -v b="$t1" -v m="$best_run" 'BEGIN { t = b - a; print (t < m ? t : m) }')
    best_floor=$(awk -v a="$t2" -v b="$t3" -v m="$best_floor" 'BEGIN { t = b - a; print (t < m ? t : m) }')
done
grep -q "execution ended" "$work/console.txt" || { echo "holeflux did not finish"; exit 1; }
# Peak memory comes from GNU time (Debian package "time"); without it that line is left out.
peak=
if [ -x /usr/bin/time ] && /usr/bin/time -f "%M" true >/dev/null 2>&1; then
    peak=$(/usr/bin/time -f "%M" "$BIN/holeflux" "$work/merged.tbl" "$work/filled.tbl" "${imgs[@]}" \
        -n "$work/fill.nml" 2>&1 >/dev/null | tail -n 1)
fi
bytes=$(cat "$work"/band*.fits "$work/merged.tbl" | wc -c)

# Outputs against the reference, with the run dates (first line of each table, start
# and end lines of the console) masked: everything else byte for byte.
undated() { sed -e '1s/ run on .*$//' -e 's/ execution \(begun\|ended\) .*$//' "$1"; }
same() {
    if [ ! -f "$1" ] || [ ! -f "$2" ] || ! cmp <(undated "$1") <(undated "$2"); then
        echo "DIFFERENT: $1 and $2"
        exit 1
    fi
}
"$REF/build/bin/holeflux" "$work/merged.tbl" "$work/ref.tbl" "${imgs[@]}" -n "$work/fill.nml" >"$work/refconsole.txt"
same "$work/filled.tbl" "$work/ref.tbl"
same "$work/console.txt" "$work/refconsole.txt"
checks=("byteswap = T, calibr8 = T, calfnam = 'CAL'" "byteswap = T, median = F, calibr8 = T"
        "byteswap = F, calibr8 = T, calfnam = 'CAL'")
for c in "${checks[@]}"; do
    for who in new ref; do
        echo "&hfin ${c//CAL/$work/cal.$who} /" >"$work/check.nml"
        prog=$BIN/holeflux
        [ "$who" = ref ] && prog=$REF/build/bin/holeflux
        "$prog" "$work/small.tbl" "$work/out.$who" "${imgs[@]}" -n "$work/check.nml" >"$work/console.$who"
    done
    same "$work/out.new" "$work/out.ref"
    same "$work/console.new" "$work/console.ref"
    if [ -f "$work/cal.new" ] || [ -f "$work/cal.ref" ]; then same "$work/cal.new" "$work/cal.ref"; fi
    rm -f "$work"/out.* "$work"/console.* "$work"/cal.*
done
echo "outputs identical to the build of $BASE (filled file and console; calibration, mean and unswapped checks)"
awk -v run="$best_run" -v floor="$best_floor" -v r="$REPEAT" -v peak="$peak" -v bytes="$bytes" 'BEGIN {
    printf "holeflux           %.2f s (fastest of %d)\n", run, r;
    printf "floor              %.2f s (fastest of %d)\n", floor, r;
    printf "ratio              %.2f\n", run / floor;
    if (peak != "") printf "peak RSS           %.0f MB = %.2f x the images and merged file\n", peak / 1024, peak * 1024 / bytes;
    else print "peak RSS           not measured: /usr/bin/time (Debian package time) is missing" }'
