// Writes an input workload into a folder: fif.tbl, geom.tbl and masks.lst naming N small masks.
// Usage: flagstack_input_gen DIR N
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fitsio.h>

// Writes the frame description, then makes one pass over the masks that adds a row to the geometry
// table, a path to the list and a small FITS file for each. The offsets go both into the table row
// and into the mask's own header, so either source gives the same placement. Nothing is random:
// the same arguments give the same pixels and offsets.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: flagstack_input_gen DIR NMASKS\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int n = std::atoi(argv[2]);
    const int size = 8, frame = 20000;
    FILE *fif = std::fopen((dir + "/fif.tbl").c_str(), "w");
    FILE *geom = std::fopen((dir + "/geom.tbl").c_str(), "w");
    FILE *list = std::fopen((dir + "/masks.lst").c_str(), "w");
    if (!fif || !geom || !list) return 1;
    std::fprintf(fif, "\\int NAXIS1 = %d\n\\int NAXIS2 = %d\n\\CRVAL1 = 150.0\n\\CRVAL2 = 2.5\n\\CRPIX1 = %d\n"
                      "\\CRPIX2 = %d\n\\CDELT1 = -0.0002\n\\CDELT2 = 0.0002\n\\CROTA2 = 0.0\n",
                 frame, frame, frame / 2, frame / 2);
    std::fprintf(geom, "\\char OUTPUT_DIR = %s/\n", dir.c_str());
    std::fprintf(geom, "|image_id|ImageX|ImageY|OffsetX|OffsetY|filename           |\n");
    std::fprintf(geom, "|int     |int   |int   |int    |int    |char               |\n");
    std::vector<short> pix(size * size, 1);
    for (int k = 0; k < n; ++k) {
        // Steps of 37 and 91 wrap at 19992, so an 8-pixel mask stays inside the frame. Mask 541
        // gets ox = 20017 - 19992 = 25 and oy = 49231 - 2 x 19992 = 9247.
        const int ox = (k * 37) % (frame - size), oy = (k * 91) % (frame - size);
        char name[64];
        std::snprintf(name, sizeof name, "mask%05d.fits", k);
        // Ids count from 1 but file names from 0, so id 1 is mask00000.fits.
        std::fprintf(geom, " %7d  %5d  %5d  %6d  %6d  %-18s\n", k + 1, size, size, ox, oy, name);
        std::fprintf(list, "%s/%s\n", dir.c_str(), name);
        // A fresh status for each mask; the first mask that fails ends the run.
        int status = 0;
        fitsfile *f = nullptr;
        long naxes[2] = {size, size};
        fits_create_file(&f, ("!" + dir + "/" + name).c_str(), &status);
        fits_create_img(f, SHORT_IMG, 2, naxes, &status);
        fits_update_key(f, TINT, "MINTOFFX", const_cast<int *>(&ox), nullptr, &status);
        fits_update_key(f, TINT, "MINTOFFY", const_cast<int *>(&oy), nullptr, &status);
        fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pix.size()), pix.data(), &status);
        fits_close_file(f, &status);
        if (status != 0) {
            fits_report_error(stderr, status);
            return 1;
        }
    }
    std::fclose(fif);
    std::fclose(geom);
    std::fclose(list);
    return 0;
}
