#!/bin/bash
# Plane 1 to plane 2 for a TAN pair with SIP distortion: in-plane and sky route rates.
set -e
"$BENCH_BIN/twoplane_bench"
