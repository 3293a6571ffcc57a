// Texts the frame prints, written out whole, and the masking of its time-dependent parts.
#pragma once

#include <string>

namespace frame_test {

// Tabs, doubled newlines and the spaces before some newlines are part of the text under
// comparison, so an editor that strips or converts whitespace would break the match. SYNTAX and
// INCOMPLETE embed this string, so a change here alters their text too.
inline const std::string USAGE =
    "Usage:\n\n"
    "Required arguments:\n"
    "-n\tnamelist filename\n"
    "-f \tfilename defining the FIF input table \n"
    "-g \tfilename defining the Geometry table or an ascii file of list of mask images \n"
    "-b \tuse bit pattern \n"
    "-to\tOutput table file with tiles info  \n"
    "-ti\tOutput file with tile-image info \n \n"
    "Optional arguments:\n"
    "-tx\ttile size in x-direction  \n"
    "-ty\ttile size in y-direction  \n"
    "-mp\toption to generate the multi plane output images\n"
    "-sp\toption/prefix used to define the names of output single plane images\n"
    "-o\tprefix used to define the names of output multi plane images\n"
    "-fr\toption to choose the method of coaddition for multi plane output\n"
    "-mn\tminimum number of images where bits is found for single plane output  \n"
    "-mf\tminimum value of fraction for single plane output  \n"
    "-v\tputs the code in verbose mode\n\n";

// Built from USAGE during initialization, so USAGE has to stay defined above it and above
// INCOMPLETE.
inline const std::string SYNTAX = "parse_args: command line syntax error\n" + USAGE;
inline const std::string INCOMPLETE = "Error in command line arguments; required input not complete.\n\n" + USAGE;
inline const std::string NO_NAMELIST = "tessel_flagstack_parse_namelist: Information only: Namelist not specified.\n";

// The verbose lines of the command-line step.
struct Settings {
    std::string namelist;
    // With this default the second verbose line ends in "flagstack 9", the number being the length
    // of the prefix.
    std::string prefix = "flagstack";
    std::string fif, geom, tile_tbl, tile_img;
    int ubp = 0;
    // Kept as text already in its printed form, with six decimals, because std::to_string is
    // applied only to the integer fields.
    std::string tile_x = "0.000000", tile_y = "0.000000";
    int frac = 0;
    // While this is false, sp_prefix, min_num and min_frac have no effect on the result.
    bool sp = false;
    std::string sp_prefix;
    int min_num = 1;
    std::string min_frac = "0.000000";
    int verbose = 1;
};

// Joins the lines in one fixed order, each ending in a newline, so the result can be compared as a
// single block. Tabs and double spaces in the labels count.
inline std::string verbose_lines(const Settings &s)
{
    std::string t;
    t += "tessel_flagstack_parse_args: Input Namelist File = \t" + s.namelist + "\n";
    t += "tessel_flagstack_parse_args: Ouput Image Prefix, length = \t" + s.prefix + " " +
         std::to_string(s.prefix.size()) + "\n";
    t += "tessel_flagstack_parse_args: FIF Input Table File = \t" + s.fif + "\n";
    t += "tessel_flagstack_parse_args: Image Geom Input Table File = \t" + s.geom + "\n";
    t += "tessel_flagstack_parse_args: Tile Output Table File = \t" + s.tile_tbl + "\n";
    t += "tessel_flagstack_parse_args: Tile_Img Output File = \t" + s.tile_img + "\n";
    t += "tessel_flagstack_parse_args: Input Use_Bit_Pattern  = " + std::to_string(s.ubp) + "\n";
    t += "tessel_flagstack_parse_args: Input TileMax_X  = " + s.tile_x + "\n";
    t += "tessel_flagstack_parse_args: Input TileMax_Y  = " + s.tile_y + "\n";
    t += "tessel_flagstack_parse_args: Input Fraction   = " + std::to_string(s.frac) + "\n";
    // The three single-plane lines appear together or not at all, and stand between the fraction
    // and the verbose level.
    if (s.sp) {
        t += "tessel_flagstack_parse_args: Input Single Plane Prefix " + s.sp_prefix + "\n";
        t += "tessel_flagstack_parse_args: Input Min_Number = " + std::to_string(s.min_num) + "\n";
        t += "tessel_flagstack_parse_args: Input Min_Fraction = " + s.min_frac + "\n";
    }
    t += "tessel_flagstack_parse_args: I_Verbose = \t\t\t" + std::to_string(s.verbose) + "\n";
    return t;
}

}  // namespace frame_test
