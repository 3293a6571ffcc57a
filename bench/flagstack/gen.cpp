// Writes a co-addition workload into a folder: fif.tbl, geom.tbl and N masks of S x S pixels at
// random offsets in an F x F frame. Usage: flagstack_bench_gen DIR F N S
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fitsio.h>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: flagstack_bench_gen DIR FRAME NMASKS SIZE\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int frame = std::atoi(argv[2]), nmasks = std::atoi(argv[3]), size = std::atoi(argv[4]);
    FILE *fif = std::fopen((dir + "/fif.tbl").c_str(), "w");
    if (!fif) return 1;
    std::fprintf(fif,
                 "\\char title = benchmark frame\n\\int NAXIS1 = %d\n\\int NAXIS2 = %d\n\\real CRVAL1 = 150.0\n"
                 "\\real CRVAL2 = 2.5\n\\real CRPIX1 = %.1f\n\\real CRPIX2 = %.1f\n\\real CDELT1 = -0.000166667\n"
                 "\\real CDELT2 = 0.000166667\n\\real CROTA2 = 0.0\n",
                 frame, frame, frame / 2.0, frame / 2.0);
    std::fclose(fif);
    FILE *geom = std::fopen((dir + "/geom.tbl").c_str(), "w");
    if (!geom) return 1;
    std::fprintf(geom, "\\char OUTPUT_DIR = %s/\n", dir.c_str());
    std::fprintf(geom, "|image_id|ImageX|ImageY|OffsetX|OffsetY|filename           |\n");
    std::fprintf(geom, "|int     |int   |int   |int    |int    |char               |\n");
    std::mt19937 rng(12345);
    std::vector<short> pix(static_cast<size_t>(size) * size);
    for (int k = 0; k < nmasks; ++k) {
        const int ox = static_cast<int>(rng() % static_cast<unsigned>(frame - size + 1));
        const int oy = static_cast<int>(rng() % static_cast<unsigned>(frame - size + 1));
        // Sparse flags: most pixels 0, some with a few of the 15 bits, rare ones with bit 15.
        for (short &v : pix) {
            unsigned r = rng();
            v = (r & 7) ? 0 : static_cast<short>((r >> 3) & ((r >> 20) & 1 ? 0xffff : 0x7fff));
        }
        char name[64];
        std::snprintf(name, sizeof name, "mask%04d.fits", k);
        std::fprintf(geom, " %7d  %5d  %5d  %6d  %6d  %-18s\n", k + 1, size, size, ox, oy, name);
        int status = 0;
        fitsfile *f = nullptr;
        long naxes[2] = {size, size};
        fits_create_file(&f, ("!" + dir + "/" + name).c_str(), &status);
        fits_create_img(f, SHORT_IMG, 2, naxes, &status);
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
