#!/usr/bin/env bash
# Runs every example job under examples/*/demo.sh with the built programs.
# usage: demo.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
ran=0
for job in "$here"/*/demo.sh; do
    [ -f "$job" ] || continue
    name=$(basename "$(dirname "$job")")
    echo "== $name"
    mkdir -p "$out/$name"
    bash "$job" "$bin" "$out/$name"
    ran=$((ran + 1))
done
if [ "$ran" = 0 ]; then
    echo "no example jobs are there yet"
fi
echo "demo results are in $out"
