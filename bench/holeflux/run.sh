#!/usr/bin/env bash
# holeflux on 100,000 merged sources over two 2000 x 2000 band images, every
# source with one empty band (filled) and one detected band (calibrated).
# env: BIN (programs folder)
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import array, random, sys
work = sys.argv[1]
n = 2000
def card(k, v):
    return ('%-8s= %20s' % (k, v)).ljust(80)
for name, instr, ch in (('b1.fits', 'ZORB', 1), ('b2.fits', 'ZORB', 2)):
    cards = [card('SIMPLE', 'T'), card('BITPIX', '-32'), card('NAXIS', '2'), card('NAXIS1', str(n)),
             card('NAXIS2', str(n)), card('CDELT1', '-0.000333'), card('CDELT2', '0.000333'),
             card('INSTRUME', "'%s'" % instr), card('CHNLNUM', str(ch)), 'END'.ljust(80)]
    h = ''.join(cards).encode()
    h += b' ' * ((-len(h)) % 2880)
    rnd = random.Random(ch)
    px = array.array('f', (1.0 + rnd.random() for _ in range(n * n)))
    px.byteswap()  # FITS order on a little-endian machine
    with open(f'{work}/{name}', 'wb') as f:
        f.write(h)
        f.write(px.tobytes())
        f.write(b'\0' * ((-len(px) * 4) % 2880))
nsrc = 100000
rnd = random.Random(7)
with open(f'{work}/merged.tbl', 'w') as f:
    f.write('\\ NBands = 2\n\\ Total_Merged_Number = %d\n' % nsrc)
    f.write('|%6s|%9s|%10s|%9s|%7s|%12s|%9s|%7s|%12s|%9s|\n' %
            ('IDNum', 'X', 'Xerr', 'Y', 'srcid1', 'flux1', 'deltflux1', 'srcid2', 'flux2', 'deltflux2'))
    for i in range(1, nsrc + 1):
        x, y = rnd.uniform(1, n), rnd.uniform(1, n)
        f.write(' %6d %9.3f %10.3f %9.3f %7d %12.5E %9.2E %7d %12.5E %9.2E\n' %
                (i, x, 0.1, y, 0, -9.9e9, -9.9e9, i, 1.0e3, 10.0))
with open(f'{work}/hf.nml', 'w') as f:
    f.write("&hfin byteswap = T, calibr8 = T, calfnam = 'cal.tbl' /\n")
PY
cd "$work"
start=$(date +%s.%N)
"$BIN/holeflux" merged.tbl filled.tbl b1 b2 -n hf.nml > console.txt
end=$(date +%s.%N)
grep -q "execution ended" console.txt
echo "holeflux: 100000 sources x 2 bands (fill + calibration) on 2000x2000 images: $(awk "BEGIN { printf \"%.2f\", $end - $start }") s"
