/*
 * Reads the command line into the file-name record and the verbose flag, then decides whether
 * enough was given to run. Values go over whatever the fields already hold, and options not given
 * leave theirs alone. Bad words are collected over the whole line before the step fails, so one
 * run reports several of them. The step does not look at I_status first, and its own failure
 * replaces what is there.
 */
#include "tessel_flagmerge.h"

#include <cstdio>
#include <cstring>

#include "tessel_namelist.h"

namespace {

constexpr int ARGS_REQ_INCOMPLETE = 0x200014;
constexpr int ARGS_SYNTAX = 0x200018;

// Stores a text value whole; a value the field cannot hold is refused and counts as a syntax error.
bool store_text(const char *option, const char *value, char *field, int max)
{
    // The length test comes first because the scan itself has no width limit. As a scanf set,
    // %[^'] stops at the first apostrophe, so a'b stores a, and an empty value matches nothing and
    // is refused.
    if (std::strlen(value) <= static_cast<size_t>(max) && tessel_sscanf(value, "%[^']", field) == 1) return true;
    std::printf("tessel_flagmerge_parse_args: value of %s longer than %d characters\n", option, max);
    return false;
}

}  // namespace

void tessel_flagmerge_usage()
{
    std::puts("Usage:\n");
    std::puts("Required arguments:");
    std::puts("-n\tnamelist filename");
    std::puts("-f \tfilename defining the FIF input table ");
    std::puts("-g \tfilename defining the Geometry input table or the ist of input images");
    std::puts("-o \tOutput FITS Filename  \n");
    std::puts("Optional arguments:");
    std::puts("-v\tputs the code in verbose mode\n");
}

void tessel_flagmerge_parse_args(int argc, char **argv, QMV_Constants * /*constants*/, QMV_Fnames *fnames,
                                 Status *status)
{
    bool syntax_error = false;
    // These record only what this command line gave; names already in the fields do not count
    // towards the required set.
    bool have_namelist = false, have_fif = false, have_geom = false, have_out = false;

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            syntax_error = true;
            continue;
        }
        // Only the second character names the option: -fif acts as -f.
        char *field = nullptr;
        bool *given = nullptr;
        // Leaves room for the terminator in a QMV_TEXT field; the output name has a limit of its
        // own.
        int max = QMV_TEXT - 1;
        switch (arg[1]) {
        case 'f': field = fnames->CP_Fname_FIF_In; given = &have_fif; break;
        case 'g': field = fnames->CP_Fname_Geom_In; given = &have_geom; break;
        case 'n': field = fnames->CP_Fname_Namelist; given = &have_namelist; break;
        case 'o':
            field = fnames->CP_Fnames_Out;
            given = &have_out;
            max = QMV_OUT_NAME_MAX;
            break;
        // Takes no value, and a second -v undoes the first. The subtraction is unsigned so that it
        // cannot overflow: 5 becomes -4, which is still verbose.
        case 'v':
            // 1 minus the value: 0 and 1 switch over.
            status->I_Verbose = static_cast<int>(1u - static_cast<unsigned>(status->I_Verbose));
            continue;
        default:
            std::puts("tessel_flagmerge_parse_args: unknown argument");
            // The option alone is no error, but a value after it is then met as a stray word: -x
            // foo fails because of foo.
            continue;
        }
        // The next word is taken as the value whatever it looks like, so -f -g stores "-g"; only
        // the end of the line counts as a missing value.
        if (i + 1 >= argc) {
            syntax_error = true;
            break;
        }
        if (store_text(arg, argv[++i], field, max))
            *given = true;
        else
            syntax_error = true;
    }

    if (syntax_error) {
        std::puts("parse_args: command line syntax error");
        tessel_flagmerge_usage();
        status->I_status = ARGS_SYNTAX;
        return;
    }
    // A namelist is enough by itself, as it can supply the other names; without one, the three
    // names must all be on the command line.
    if (!have_namelist && !(have_fif && have_geom && have_out)) {
        std::puts("Error in command line arguments; required input not complete.\n");
        tessel_flagmerge_usage();
        status->I_status = ARGS_REQ_INCOMPLETE;
        return;
    }

    if (!status->I_Verbose) return;
    std::printf("tessel_flagmerge_parse_args: Input Namelist File = \t%s\n", fnames->CP_Fname_Namelist);
    std::printf("tessel_flagmerge_parse_args: FIF Input Table File = \t%s\n", fnames->CP_Fname_FIF_In);
    std::printf("tessel_flagmerge_parse_args: Image Geom Input Table File = \t%s\n", fnames->CP_Fname_Geom_In);
    if (fnames->CP_Fnames_Out[0] != '\0')
        std::printf("tessel_flagmerge_parse_args: Output Image File = \t%s\n", fnames->CP_Fnames_Out);
    std::printf("tessel_flagmerge_parse_args: I_Verbose = \t\t\t%d\n", status->I_Verbose);
}
