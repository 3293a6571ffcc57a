#!/bin/bash
# Co-addition benchmark on three shapes of workload, each with multi-plane and single-plane output:
#   A  read-bound: FIF 8000 x 8000 rotated 12.5 deg, 400 masks of 1024 x 1024 (some 64 px past
#      the edges, sparse flags, bad columns, saturated discs), tiles of 2000, 6 bits (-b 4391);
#   B  write-bound: FIF 8000 x 8000, 400 masks of 1024 x 1024, tiles of 1000, all 15 bits;
#   C  many small masks: FIF 6000 x 6000, 3000 masks of 256 x 256, tiles of 1500, 6 bits;
#   D  converted masks: FIF 100 x 100, 100 masks of 100 x 100 over all of it stored as 8-bit integers
#      (BITPIX 8), tiles of 10 (each mask meets all 100 tiles), 6 bits;
#   E  compressed masks: as D, with 16-bit masks each compressed with gzip.
# For each it prints the run time of tessel_flagstack, that of a floor program (read every mask
# once, write as many output bytes) and their ratio; for D and E, whose masks the FITS library
# must convert or decompress, also the run time of the reference build and the ratio to it (its
# bar: no slower than the reference). With REF_BIN naming the programs folder of
# another build, or REF_COMMIT naming a commit of this repository to build (Release, no tests;
# default ab4ee9e), every output of that build is compared with this one's (creation times aside).
# SHAPES picks shapes (default "A B C D E"), REPEAT the runs of each program (the fastest counts).
set -euo pipefail
: "${BIN:?BIN must name the programs folder}" "${BENCH_BIN:?BENCH_BIN must name the bench programs folder}"
SHAPES=${SHAPES:-A B C D E}
REPEAT=${REPEAT:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/flagstack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Without REF_BIN the reference is commit REF_COMMIT (default ab4ee9e, the program before its speed
# work), built once into REF_DIR (default under REF_ROOT) and kept there; REF_COMMIT=none skips the comparison.
REF_COMMIT=${REF_COMMIT:-ab4ee9e}
if [ -z "${REF_BIN:-}" ] && [ "$REF_COMMIT" != none ]; then
    REF_DIR=${REF_DIR:-${REF_ROOT:?REF_ROOT must name the folder of reference builds}/flagstack-$REF_COMMIT}
    if [ ! -x "$REF_DIR/build/bin/tessel_flagstack" ]; then
        top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
        rm -rf "$REF_DIR" && mkdir -p "$REF_DIR"
        git -C "$top" archive "$REF_COMMIT" | tar -x -C "$REF_DIR"
        echo "building the reference $REF_COMMIT in $REF_DIR"
        cmake -S "$REF_DIR" -B "$REF_DIR/build" -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF >/dev/null
        cmake --build "$REF_DIR/build" -j4 --target tessel_flagstack >/dev/null
    fi
    REF_BIN=$REF_DIR/build/bin
fi

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# run_flagstack PROGRAMS_FOLDER TILE BITS: writes into $work/out, console in $work/out.log.
run_flagstack() {
    rm -rf "$work/out"
    mkdir -p "$work/out"
    "$1/tessel_flagstack" -f "$work/in/fif.tbl" -g "$work/in/geom.tbl" -to "$work/out/tiles.tbl" \
        -ti "$work/out/assoc.txt" -tx "$2" -ty "$2" -b "$3" -mp -sp "$work/out/single" \
        -o "$work/out/multi" >"$work/out.log"
}

# Every output and the console (its two clock lines aside) of the reference build against ours.
same_outputs() {
    local f n=0
    for f in "$work/ref"/*; do
        "$BENCH_BIN/flagstack_same" "$f" "$work/out/$(basename "$f")" || return 1
        n=$((n + 1))
    done
    [ "$(ls "$work/out" | wc -l)" -eq "$n" ] || { echo "the builds wrote different sets of files"; return 1; }
    cmp -s <(grep -v -e '^Processing time ' -e '^Time = ' "$work/ref.log") \
        <(grep -v -e '^Processing time ' -e '^Time = ' "$work/out.log") ||
        { echo "the console output differs"; return 1; }
    echo "identical ($n files and the console)"
}

summary=""
for shape in $SHAPES; do
    case $shape in
    A) frame=8000 nmasks=400 size=1024 kind=real tile=2000 bits=4391 nplanes=6 ;;
    B) frame=8000 nmasks=400 size=1024 kind=flat tile=1000 bits=32767 nplanes=15 ;;
    C) frame=6000 nmasks=3000 size=256 kind=real tile=1500 bits=4391 nplanes=6 ;;
    D) frame=100 nmasks=100 size=100 kind=byte tile=10 bits=4391 nplanes=6 ;;
    E) frame=100 nmasks=100 size=100 kind=gzip tile=10 bits=4391 nplanes=6 ;;
    *) echo "unknown shape $shape"; exit 1 ;;
    esac
    rm -rf "$work/in" "$work/ref" "$work/out" "$work/floor"
    mkdir -p "$work/in"
    echo "== shape $shape: $nmasks masks of $size x $size in a $frame x $frame frame, tiles of $tile, -b $bits"
    "$BENCH_BIN/flagstack_bench_gen" "$work/in" "$frame" "$nmasks" "$size" "$kind"
    identity="not checked (REF_COMMIT=none)"
    if [ -n "${REF_BIN:-}" ]; then
        run_flagstack "$REF_BIN" "$tile" "$bits"
        mv "$work/out" "$work/ref"
        mv "$work/out.log" "$work/ref.log"
    fi
    # The machine may be shared: the programs alternate, and each timed run starts with the
    # page cache written back, so none pays for another. The reference is timed where it is the bar.
    timed_ref=""
    case $shape in D | E) [ -n "${REF_BIN:-}" ] && timed_ref=yes ;; esac
    best_run=999999 best_floor=999999 best_ref=999999
    for ((i = 0; i < REPEAT; i++)); do
        if [ -n "$timed_ref" ]; then
            sync
            t0=$(now)
            run_flagstack "$REF_BIN" "$tile" "$bits"
            t1=$(now)
            best_ref=$(least "$(secs "$t0" "$t1")" "$best_ref")
        fi
        rm -rf "$work/out" "$work/floor"
        sync
        t0=$(now)
        run_flagstack "$BIN" "$tile" "$bits"
        t1=$(now)
        ntiles=$(wc -l <"$work/out/multi_Tiles_List")
        [ "$ntiles" -gt 0 ] || { echo "tessel_flagstack wrote no tiles"; exit 1; }
        mkdir -p "$work/floor"
        sync
        t2=$(now)
        "$BENCH_BIN/flagstack_floor" "$work/floor" "$ntiles" "$tile" "$tile" "$nplanes" "$work"/in/mask*.fits* \
            >/dev/null
        t3=$(now)
        best_run=$(least "$(secs "$t0" "$t1")" "$best_run")
        best_floor=$(least "$(secs "$t2" "$t3")" "$best_floor")
    done
    if [ -n "${REF_BIN:-}" ]; then
        identity=$(same_outputs) || { echo "$identity"; echo "shape $shape: outputs DIFFER from the reference build"; exit 1; }
    fi
    line=$(awk -v s="$shape" -v run="$best_run" -v floor="$best_floor" -v n="$ntiles" -v r="$REPEAT" 'BEGIN {
        printf "shape %s  tiles %3d  tessel_flagstack %7.3f s  floor %7.3f s  ratio %5.2f  (fastest of %d)",
               s, n, run, floor, run / floor, r }')
    if [ -n "$timed_ref" ]; then
        line+=$(awk -v run="$best_run" -v ref="$best_ref" 'BEGIN {
            printf "  reference %7.3f s  ratio to it %5.2f", ref, run / ref }')
    fi
    echo "$line"
    echo "outputs: $identity"
    summary+="$line"$'\n'
done
rm -rf "$work/in" "$work/ref" "$work/out" "$work/floor"
echo "== summary"
printf "%s" "$summary"
