// The least a co-addition run must do: read every mask once and write as many output bytes.
// Usage: flagstack_floor OUTDIR NTILES WIDTH HEIGHT NPLANES MASK...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fitsio.h>

// Reads each mask in full into one reused buffer, then writes two zero-filled files per tile: a
// byte cube of width x height x planes and a short image of width x height. A single CFITSIO
// status runs through both loops, so after a failure the later read and write calls do nothing,
// and the error is reported once at the end with exit status 1.
int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: flagstack_floor OUTDIR NTILES WIDTH HEIGHT NPLANES MASK...\n");
        return 2;
    }
    const std::string out = argv[1];
    const int ntiles = std::atoi(argv[2]);
    const long w = std::atol(argv[3]), h = std::atol(argv[4]), np = std::atol(argv[5]);
    int status = 0;
    long checksum = 0;
    std::vector<short> pix;
    for (int i = 6; i < argc; ++i) {
        fitsfile *f = nullptr;
        fits_open_file(&f, argv[i], READONLY, &status);
        long naxes[2] = {0, 0};
        fits_get_img_size(f, 2, naxes, &status);
        pix.resize(static_cast<size_t>(naxes[0] * naxes[1]));
        short nul = 0;
        int anynul = 0;
        // A null value of 0 turns off CFITSIO's check for undefined pixels, so the values arrive
        // as stored.
        fits_read_img(f, TSHORT, 1, static_cast<LONGLONG>(pix.size()), &nul, pix.data(), &anynul, &status);
        fits_close_file(f, &status);
        // The middle pixel of each mask enters the printed sum, which ties the output to the data
        // read.
        checksum += pix[pix.size() / 2];
    }
    std::vector<unsigned char> planes(static_cast<size_t>(w * h * np), 0);
    std::vector<short> sp(static_cast<size_t>(w * h), 0);
    for (int t = 0; t < ntiles; ++t) {
        for (int kind = 0; kind < 2; ++kind) {
            fitsfile *f = nullptr;
            // The leading ! lets CFITSIO replace an existing file. Tile 3 gives floor_0_3.fits and
            // floor_1_3.fits.
            std::string name = "!" + out + "/floor_" + std::to_string(kind) + "_" + std::to_string(t) + ".fits";
            long naxes[3] = {w, h, np};
            fits_create_file(&f, name.c_str(), &status);
            // With two axes CFITSIO uses only w and h from naxes.
            fits_create_img(f, kind == 0 ? BYTE_IMG : SHORT_IMG, kind == 0 ? 3 : 2, naxes, &status);
            if (kind == 0)
                fits_write_img(f, TBYTE, 1, static_cast<LONGLONG>(planes.size()), planes.data(), &status);
            else
                fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(sp.size()), sp.data(), &status);
            fits_close_file(f, &status);
        }
    }
    if (status != 0) {
        fits_report_error(stderr, status);
        return 1;
    }
    std::printf("floor checksum %ld\n", checksum);
    return 0;
}
