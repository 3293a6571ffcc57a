// Records of one co-addition run, filled the way the input steps leave them.
#pragma once

#include <string>
#include <vector>

#include "tessel_flagstack.h"

namespace coadd_test {

struct Box {
    int xoff, yoff, xsize, ysize;
};

struct StepRun {
    QMV_Fnames fnames{};
    QMV_Constants c{};
    QMV_File_Lists lists{};
    QMV_Fits fits{};
    Status status{};
    WorldCoor *wcs = nullptr;
    std::string out;  // console output of the step

    // A FIF of nx x ny pixels with reference pixel (crpix1, crpix2); tiles and images as given.
    StepRun(int nx, int ny, double crpix1, double crpix2, const std::vector<Box> &tiles,
            const std::vector<Box> &images, const std::vector<std::string> &paths);
    ~StepRun();
    StepRun(const StepRun &) = delete;
    StepRun &operator=(const StepRun &) = delete;

    // Runs the co-addition step with its console output captured into `out`.
    void run();

private:
    std::vector<int> tile_arrays_[4], img_arrays_[5];
};

// Expected planes and single-plane pixels of every tile, straight from the rules' definition.
struct Ref {
    std::vector<std::vector<unsigned char>> planes;  // per tile: n_planes x W x H
    std::vector<std::vector<short>> sp;
};
Ref reference(const std::vector<Box> &tiles, const std::vector<Box> &images,
              const std::vector<std::vector<short>> &pix, int ubp, int frac, int min_num, float min_frac);

// Splits nx x ny into the tiles of a regular grid of gx x gy (last column and row take the rest).
std::vector<Box> grid(int nx, int ny, int gx, int gy);

}  // namespace coadd_test
