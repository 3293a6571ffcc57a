/*
 * Builds the records of one co-addition step in memory, calls the step directly and releases what
 * it leaves. The constructor points the constants at vectors that the StepRun owns and puts the
 * image paths into C allocations. Callers then set options and output names before run(), which
 * leaves the result in `status` and the console text in `out`.
 */
#include "coadd_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace coadd_test {

StepRun::StepRun(int nx, int ny, double crpix1, double crpix2, const std::vector<Box> &tiles,
                 const std::vector<Box> &images, const std::vector<std::string> &paths)
{
    char proj[] = "TAN";
    // 0.6 arcseconds per pixel is 0.000167 degrees, the scale that the header tests look for.
    wcs = wcsxinit(150.0, 2.5, 0.6, crpix1, crpix2, nx, ny, 0.0, 2000, 0.0, proj);
    std::snprintf(c.Prefix, QMV_TEXT, "%s", "flagstack");
    c.Min_Num = 1;
    c.CD11 = wcs->cd[0];
    c.CD12 = wcs->cd[1];
    c.CD21 = wcs->cd[2];
    c.CD22 = wcs->cd[3];
    c.Num_Tiles = static_cast<int>(tiles.size());
    // The spare element keeps data() on real storage even without tiles. The vectors must not be
    // resized after `c` has taken their pointers.
    for (auto &a : tile_arrays_) a.resize(tiles.size() + 1);
    for (size_t t = 0; t < tiles.size(); ++t) {
        tile_arrays_[0][t] = tiles[t].xsize;
        tile_arrays_[1][t] = tiles[t].ysize;
        tile_arrays_[2][t] = tiles[t].xoff;
        tile_arrays_[3][t] = tiles[t].yoff;
    }
    c.Tile_Xsize = tile_arrays_[0].data();
    c.Tile_Ysize = tile_arrays_[1].data();
    c.Tile_Xoff = tile_arrays_[2].data();
    c.Tile_Yoff = tile_arrays_[3].data();
    for (auto &a : img_arrays_) a.resize(images.size() + 1);
    for (size_t k = 0; k < images.size(); ++k) {
        img_arrays_[1][k] = images[k].xsize;
        img_arrays_[2][k] = images[k].ysize;
        img_arrays_[3][k] = images[k].xoff;
        img_arrays_[4][k] = images[k].yoff;
    }
    c.Img_Id = img_arrays_[0].data();
    c.Img_Xsize = img_arrays_[1].data();
    c.Img_Ysize = img_arrays_[2].data();
    c.Img_Xoff = img_arrays_[3].data();
    c.Img_Yoff = img_arrays_[4].data();
    // The paths are the geometry step's allocations; the co-addition step frees them.
    lists.Num_Images = static_cast<int>(paths.size());
    lists.Images = static_cast<char **>(std::calloc(paths.size() + 1, sizeof(char *)));
    for (size_t k = 0; k < paths.size(); ++k) {
        lists.Images[k] = static_cast<char *>(std::calloc(QMV_TEXT, 1));
        std::snprintf(lists.Images[k], QMV_TEXT, "%s", paths[k].c_str());
    }
}

StepRun::~StepRun()
{
    // What the exit step releases.
    if (lists.Images)
        for (int k = 0; k < lists.Num_Images; ++k) std::free(lists.Images[k]);
    std::free(lists.Images);
    if (c.Img_Tiles)
        for (int t = 0; t < c.Num_Tiles; ++t) std::free(c.Img_Tiles[t]);
    std::free(c.Img_Tiles);
    std::free(c.Img_Open);
    if (wcs) wcsfree(wcs);
}

void StepRun::run()
{
    testing::internal::CaptureStdout();
    tessel_flagstack_compute_results(&c, &fnames, &lists, &fits, &status, wcs);
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
}

}  // namespace coadd_test
