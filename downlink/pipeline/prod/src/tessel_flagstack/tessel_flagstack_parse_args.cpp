/*
 * Reads the command line into the constants, the file names and the verbose setting. An argument
 * is first classified by its leading characters, then either acts as a switch or takes the next
 * argument as its value. Syntax errors are gathered during the scan and judged only after it,
 * followed by a test that the required inputs were named. Fields whose option is missing keep what
 * the defaults or the namelist gave them.
 */
#include "tessel_flagstack.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessel_namelist.h"

namespace {

// Both carry 0x20, function 32 (PARSE_ARGS), in the upper half; the lower halves are messages 20
// (REQ_ARGS_INCOMP) and 24 (CL_ARGS_INCRT).
constexpr int ARGS_REQ_INCOMPLETE = 0x200014;
constexpr int ARGS_SYNTAX = 0x200018;

// Leading-number rule: the field keeps its value when the text does not begin with a number.
void read_long(const char *text, long *out)
{
    // strtol leaves end at the start of the text when it finds no number: "12abc" stores 12, while
    // "abc" stores nothing.
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end != text) *out = v;
}

void read_int(const char *text, int *out)
{
    // Starts from the current value, so text without a number writes the same value back. The
    // result is then limited to the range of int: with a 64-bit long, 3000000000 becomes
    // 2147483647.
    long v = *out;
    read_long(text, &v);
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

void read_float(const char *text, float *out)
{
    char *end = nullptr;
    float v = std::strtof(text, &end);
    if (end != text) *out = v;
}

// None stands for a known first letter with an unknown continuation, such as -tz, and is passed
// over silently; Unknown is reported. Neither counts as a syntax error.
enum class Opt { None, Namelist, FIF, Frac, Geom, TileTbl, TileImg, TileX, TileY, Bits, MinNum, MinFrac, MP,
                 Prefix, SP, Verbose, Unknown };

// Only the first two characters name an option, plus the third for -f, -t and -m.
Opt classify(const char *arg)
{
    // A lone "-" has the terminator here and falls to Unknown. The third character is looked at
    // only after a letter has matched, so the read stays inside the string.
    switch (arg[1]) {
    case 'n': return Opt::Namelist;
    case 'f':
        // -f must stand alone to name the FIF, while anything starting with -fr is the switch.
        if (arg[2] == '\0') return Opt::FIF;
        return arg[2] == 'r' ? Opt::Frac : Opt::None;
    case 'g': return Opt::Geom;
    case 't':
        switch (arg[2]) {
        case 'o': return Opt::TileTbl;
        case 'i': return Opt::TileImg;
        case 'x': return Opt::TileX;
        case 'y': return Opt::TileY;
        default: return Opt::None;
        }
    case 'b': return Opt::Bits;
    case 'm':
        switch (arg[2]) {
        case 'n': return Opt::MinNum;
        case 'f': return Opt::MinFrac;
        case 'p': return Opt::MP;
        default: return Opt::None;
        }
    case 'o': return Opt::Prefix;
    // The third character is not checked here, so -sp and -s are the same option.
    case 's': return Opt::SP;
    case 'v': return Opt::Verbose;
    default: return Opt::Unknown;
    }
}

bool takes_value(Opt o)
{
    // Lists the options without a value, so a new Opt member consumes the next argument unless it
    // is added here.
    return o != Opt::None && o != Opt::Frac && o != Opt::MP && o != Opt::Verbose && o != Opt::Unknown;
}

// Stores a text value whole; a value the field cannot hold is refused and counts as a syntax error.
bool store_text(const char *option, const char *value, char *field)
{
    if (tessel_sscanf(value, "%[^']", field) == 1) return true;
    std::printf("tessel_flagstack_parse_args: value of %s longer than %d characters\n", option, QMV_TEXT - 1);
    return false;
}

}  // namespace

// Printed for a syntax error as well as for incomplete input.
void tessel_flagstack_usage()
{
    std::puts("Usage:\n");
    std::puts("Required arguments:");
    std::puts("-n\tnamelist filename");
    std::puts("-f \tfilename defining the FIF input table ");
    std::puts("-g \tfilename defining the Geometry table or an ascii file of list of mask images ");
    std::puts("-b \tuse bit pattern ");
    std::puts("-to\tOutput table file with tiles info  ");
    std::puts("-ti\tOutput file with tile-image info \n ");
    std::puts("Optional arguments:");
    std::puts("-tx\ttile size in x-direction  ");
    std::puts("-ty\ttile size in y-direction  ");
    std::puts("-mp\toption to generate the multi plane output images");
    std::puts("-sp\toption/prefix used to define the names of output single plane images");
    std::puts("-o\tprefix used to define the names of output multi plane images");
    std::puts("-fr\toption to choose the method of coaddition for multi plane output");
    std::puts("-mn\tminimum number of images where bits is found for single plane output  ");
    std::puts("-mf\tminimum value of fraction for single plane output  ");
    std::puts("-v\tputs the code in verbose mode\n");
}

void tessel_flagstack_parse_args(int argc, char **argv, QMV_Constants *constants, QMV_Fnames *fnames,
                                 Status *status)
{
    bool syntax_error = false;
    bool have_namelist = false, have_fif = false, have_geom = false, have_tile_tbl = false,
         have_tile_img = false;

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // A stray word makes the run fail, but the scan continues so that later options are still
        // read.
        if (arg[0] != '-') {
            syntax_error = true;
            continue;
        }
        Opt opt = classify(arg);
        // The unknown option is skipped without its value: for "-q 5" the 5 is then met as a stray
        // word and becomes a syntax error.
        if (opt == Opt::Unknown) {
            std::puts("tessel_flagstack_parse_args: unknown argument");
            continue;
        }
        if (!takes_value(opt)) {
            if (opt == Opt::Frac) constants->Frac = 1;
            if (opt == Opt::MP) constants->MP = 1;
            // 1 minus the value: 0 and 1 switch over.
            if (opt == Opt::Verbose) status->I_Verbose = static_cast<int>(1u - static_cast<unsigned>(status->I_Verbose));
            continue;
        }
        if (i + 1 >= argc) {
            syntax_error = true;
            break;
        }
        // Taken whatever it looks like, which lets "-tx -5" pass a negative number; it also means
        // that "-n -f" makes "-f" the namelist name.
        const char *value = argv[++i];
        switch (opt) {
        case Opt::Namelist:
            if (store_text(arg, value, fnames->CP_Fname_Namelist)) have_namelist = true;
            else syntax_error = true;
            break;
        case Opt::FIF:
            if (store_text(arg, value, fnames->CP_Fname_FIF_In)) have_fif = true;
            else syntax_error = true;
            break;
        case Opt::Geom:
            if (store_text(arg, value, fnames->CP_Fname_Geom_In)) have_geom = true;
            else syntax_error = true;
            break;
        case Opt::TileTbl:
            if (store_text(arg, value, fnames->CP_Fname_Tile_Tbl)) have_tile_tbl = true;
            else syntax_error = true;
            break;
        case Opt::TileImg:
            if (store_text(arg, value, fnames->CP_Fname_Tile_Img)) have_tile_img = true;
            else syntax_error = true;
            break;
        case Opt::Prefix:
            if (!store_text(arg, value, constants->Prefix)) syntax_error = true;
            break;
        case Opt::SP:
            // The single-plane output is switched on only once its prefix has been stored.
            if (store_text(arg, value, constants->SP_Prefix)) constants->SP = 1;
            else syntax_error = true;
            break;
        case Opt::TileX: read_float(value, &constants->TileMax_X); break;
        case Opt::TileY: read_float(value, &constants->TileMax_Y); break;
        case Opt::MinFrac: read_float(value, &constants->Min_Frac); break;
        case Opt::MinNum: read_int(value, &constants->Min_Num); break;
        case Opt::Bits: {
            // Keeps the low 16 bits as a pattern, not as a number: 40000 is stored as -25536,
            // which has the same bits, and 65537 is stored as 1.
            long bits = constants->UBP;
            read_long(value, &bits);
            constants->UBP = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(bits)));
            break;
        }
        default:
            break;
        }
    }

    if (syntax_error) {
        std::puts("parse_args: command line syntax error");
        tessel_flagstack_usage();
        status->I_status = ARGS_SYNTAX;
        return;
    }
    // A namelist is enough by itself, as it can name the other files; without one, the four file
    // options must all be present.
    if (!have_namelist && !(have_fif && have_tile_tbl && have_tile_img && have_geom)) {
        std::puts("Error in command line arguments; required input not complete.\n");
        tessel_flagstack_usage();
        status->I_status = ARGS_REQ_INCOMPLETE;
        return;
    }

    if (!status->I_Verbose) return;
    std::printf("tessel_flagstack_parse_args: Input Namelist File = \t%s\n", fnames->CP_Fname_Namelist);
    std::printf("tessel_flagstack_parse_args: Ouput Image Prefix, length = \t%s %d\n", constants->Prefix,
                static_cast<int>(std::strlen(constants->Prefix)));
    std::printf("tessel_flagstack_parse_args: FIF Input Table File = \t%s\n", fnames->CP_Fname_FIF_In);
    std::printf("tessel_flagstack_parse_args: Image Geom Input Table File = \t%s\n", fnames->CP_Fname_Geom_In);
    std::printf("tessel_flagstack_parse_args: Tile Output Table File = \t%s\n", fnames->CP_Fname_Tile_Tbl);
    std::printf("tessel_flagstack_parse_args: Tile_Img Output File = \t%s\n", fnames->CP_Fname_Tile_Img);
    std::printf("tessel_flagstack_parse_args: Input Use_Bit_Pattern  = %d\n", constants->UBP);
    std::printf("tessel_flagstack_parse_args: Input TileMax_X  = %f\n", constants->TileMax_X);
    std::printf("tessel_flagstack_parse_args: Input TileMax_Y  = %f\n", constants->TileMax_Y);
    std::printf("tessel_flagstack_parse_args: Input Fraction   = %d\n", constants->Frac);
    // The two minimums apply to single-plane output, so they are shown only when it is on.
    if (constants->SP) {
        std::printf("tessel_flagstack_parse_args: Input Single Plane Prefix %s\n", constants->SP_Prefix);
        std::printf("tessel_flagstack_parse_args: Input Min_Number = %d\n", constants->Min_Num);
        std::printf("tessel_flagstack_parse_args: Input Min_Fraction = %f\n", constants->Min_Frac);
    }
    std::printf("tessel_flagstack_parse_args: I_Verbose = \t\t\t%d\n", status->I_Verbose);
}
