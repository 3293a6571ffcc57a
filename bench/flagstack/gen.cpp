// Writes a co-addition workload into a folder: fif.tbl, geom.tbl and N masks of S x S pixels at
// random offsets in an F x F frame. Usage: flagstack_bench_gen DIR F N S [KIND]
//   KIND "flat" (the default): 1 pixel in 8 holds random bits, bit 15 included, no rotation.
//   KIND "byte": as flat, stored as 8-bit integers (BITPIX 8), which the library must convert.
//   KIND "gzip": as flat, each mask a gzip-compressed file (mask0000.fits.gz), which the library
//   must decompress.
//   KIND "real": the frame is rotated by 12.5 deg; masks may reach 64 px past the frame edges;
//   5 % of the pixels hold one or two of bits 0 to 14, each mask has 2 bad columns (bit 4)
//   and 6 saturated discs (bits 8 and 9).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fitsio.h>

namespace {

void flat_pixels(std::vector<short> &pix, std::mt19937 &rng)
{
    for (short &v : pix) {
        unsigned r = rng();
        v = (r & 7) ? 0 : static_cast<short>((r >> 3) & ((r >> 20) & 1 ? 0xffff : 0x7fff));
    }
}

void real_pixels(std::vector<short> &pix, int size, std::mt19937 &rng)
{
    for (short &v : pix) {
        unsigned r = rng();
        if (r % 100 >= 5) {
            v = 0;
            continue;
        }
        unsigned bits = 1u << ((r >> 8) % 15);
        if ((r >> 16) & 1) bits |= 1u << ((r >> 20) % 15);
        v = static_cast<short>(bits);
    }
    for (int k = 0; k < 2; ++k) {
        const int col = static_cast<int>(rng() % static_cast<unsigned>(size));
        for (int y = 0; y < size; ++y) pix[static_cast<size_t>(y) * size + col] |= 1 << 4;
    }
    for (int k = 0; k < 6; ++k) {
        const int cx = static_cast<int>(rng() % static_cast<unsigned>(size));
        const int cy = static_cast<int>(rng() % static_cast<unsigned>(size));
        const int rad = 4 + static_cast<int>(rng() % 24);
        for (int y = std::max(0, cy - rad); y <= std::min(size - 1, cy + rad); ++y)
            for (int x = std::max(0, cx - rad); x <= std::min(size - 1, cx + rad); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad)
                    pix[static_cast<size_t>(y) * size + x] |= (1 << 8) | (1 << 9);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: flagstack_bench_gen DIR FRAME NMASKS SIZE [flat|real|byte|gzip]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int frame = std::atoi(argv[2]), nmasks = std::atoi(argv[3]), size = std::atoi(argv[4]);
    const std::string kind = argc == 6 ? argv[5] : "flat";
    const bool real = kind == "real", bytes = kind == "byte", gzip = kind == "gzip";
    if (!real && !bytes && !gzip && kind != "flat") {
        std::fprintf(stderr, "unknown kind %s\n", argv[5]);
        return 2;
    }
    FILE *fif = std::fopen((dir + "/fif.tbl").c_str(), "w");
    if (!fif) return 1;
    std::fprintf(fif,
                 "\\char title = benchmark frame\n\\int NAXIS1 = %d\n\\int NAXIS2 = %d\n\\real CRVAL1 = 150.0\n"
                 "\\real CRVAL2 = 2.5\n\\real CRPIX1 = %.1f\n\\real CRPIX2 = %.1f\n\\real CDELT1 = -0.000166667\n"
                 "\\real CDELT2 = 0.000166667\n\\real CROTA2 = %s\n",
                 frame, frame, frame / 2.0, frame / 2.0, real ? "12.5" : "0.0");
    std::fclose(fif);
    FILE *geom = std::fopen((dir + "/geom.tbl").c_str(), "w");
    if (!geom) return 1;
    std::fprintf(geom, "\\char OUTPUT_DIR = %s/\n", dir.c_str());
    std::fprintf(geom, "|image_id|ImageX|ImageY|OffsetX|OffsetY|filename           |\n");
    std::fprintf(geom, "|int     |int   |int   |int    |int    |char               |\n");
    std::mt19937 rng(12345);
    std::vector<short> pix(static_cast<size_t>(size) * size);
    const int margin = real ? 64 : 0;
    for (int k = 0; k < nmasks; ++k) {
        const int ox = static_cast<int>(rng() % static_cast<unsigned>(frame - size + 1 + 2 * margin)) - margin;
        const int oy = static_cast<int>(rng() % static_cast<unsigned>(frame - size + 1 + 2 * margin)) - margin;
        if (real)
            real_pixels(pix, size, rng);
        else
            flat_pixels(pix, rng);
        if (bytes)
            for (short &v : pix) v = static_cast<short>(v & 0xff);
        char name[64];
        std::snprintf(name, sizeof name, gzip ? "mask%04d.fits.gz" : "mask%04d.fits", k);
        std::fprintf(geom, " %7d  %5d  %5d  %6d  %6d  %-18s\n", k + 1, size, size, ox, oy, name);
        int status = 0;
        fitsfile *f = nullptr;
        long naxes[2] = {size, size};
        fits_create_file(&f, ("!" + dir + "/" + name).c_str(), &status);
        fits_create_img(f, bytes ? BYTE_IMG : SHORT_IMG, 2, naxes, &status);
        fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pix.size()), pix.data(), &status);
        fits_close_file(f, &status);
        if (status != 0) {
            fits_report_error(stderr, status);
            return 1;
        }
    }
    std::fclose(geom);
    return 0;
}
