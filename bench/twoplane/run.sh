#!/bin/bash
# Plane 1 to plane 2 for a TAN pair with SIP distortion (in-plane and sky route rates)
# and for a CDELT/CROTA2 pair through the sky.
set -e
"$BENCH_BIN/twoplane_bench"
