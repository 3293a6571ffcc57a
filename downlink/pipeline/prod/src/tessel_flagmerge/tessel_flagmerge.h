// Run records and step functions of tessel_flagmerge.
//
// main owns every record for the whole run and hands them by address to one
// function per step. A step reports failure only by storing a whole status word
// (function code << 16 | message code) in Status.I_status; steps 4 to 6 and the
// functions they call return at once while I_status is non-zero.
#pragma once

#include <cstdio>  // wcs.h uses FILE
#include <cstring>
#include <wcstools/wcs.h>

constexpr double TESSEL_FLAGMERGE_VERSION = 1.7;
constexpr int QMV_TEXT = 256;  // every text field: at most 255 characters and a terminator
// The output name is stored behind a "!" in CP_Fname_FITS_Out, so it holds one character less.
constexpr int QMV_OUT_NAME_MAX = QMV_TEXT - 2;

// Copies `text` into a QMV_TEXT field. Returns false, leaving the field unchanged, when
// `text` has more than QMV_TEXT - 1 characters.
[[nodiscard]] inline bool qmv_copy(char *field, const char *text)
{
    size_t n = std::strlen(text);
    if (n >= static_cast<size_t>(QMV_TEXT)) return false;
    std::memcpy(field, text, n + 1);
    return true;
}

struct Status {
    int I_status;   // 0, or (function code << 16) | message code; the exit step turns non-zero into 64
    int I_Verbose;  // non-zero adds the verbose lines of every step
};

struct QMV_Fnames {
    char CP_Fname_Namelist[QMV_TEXT];
    char CP_Fname_FIF_In[QMV_TEXT];
    char CP_Fname_Geom_In[QMV_TEXT];
    char CP_Fnames_Out[QMV_TEXT];  // full-frame image to write, at most QMV_OUT_NAME_MAX characters
};

// Memory: every array below is allocated zeroed with calloc by the geometry step and
// released with free; a null pointer means not allocated. Whoever frees an element of
// Images sets it to nullptr; the exit step frees whatever is still set.
struct QMV_Constants {
    int Bit_Pix;                                       // BITPIX of the last tile image whose header was checked
    int Img_Num;                                       // not used
    int *Img_Id;                                       // one entry per image, never stored into
    int *Img_Xsize, *Img_Ysize, *Img_Xoff, *Img_Yoff;  // one entry per image; offsets 0-based in the FIF
};

struct QMV_File_Lists {
    int Num_Images;
    char **Images;  // Num_Images paths, each a QMV_TEXT field
};

struct QMV_Fits {
    char CP_Fname_FITS_In[QMV_TEXT];   // tile image being read; after the combination, the header template
    char CP_Fname_FITS_Out[QMV_TEXT];  // "!" followed by CP_Fnames_Out
    int I_NX, I_NY, I_NZ;              // size and plane count of the tile image read last
    int I_Bitpix;                      // its BITPIX, 8 or 16
};

// Steps, in the order main calls them. None returns a value: failure is the status word.

// Defaults: clears I_status and I_Verbose, every name, count and array pointer. Allocates nothing.
void tessel_flagmerge_init_const(QMV_Fnames *fnames, QMV_File_Lists *lists, QMV_Fits *fits,
                                 QMV_Constants *constants, Status *status);
// Namelist step: reads group &TESSELFLAGMERGEIN of the file named after -n into the records.
// Runs whatever I_status holds. Sets 0x1C0013 (no arguments), 0x1C0011 (cannot open),
// 0x1C0012 (nothing read, no group marker, a value longer than its field).
void tessel_flagmerge_parse_namelist(int argc, char **argv, QMV_Constants *constants, QMV_Fnames *fnames,
                                     Status *status);
// Command-line step: applies every option over the namelist values. Runs whatever I_status
// holds and stores its own failure over it: 0x200018 (syntax error, a value longer than its
// field), 0x200014 (neither -n nor all of -f, -g, -o); both print the usage text.
void tessel_flagmerge_parse_args(int argc, char **argv, QMV_Constants *constants, QMV_Fnames *fnames,
                                 Status *status);
// Prints the usage text on standard output.
void tessel_flagmerge_usage();
// FIF step: sets *wcs to a record owned by main (released by the exit step). Sets 0x040011
// (cannot open), 0x040006 (required keyword missing), 0x040016 (value longer than its field),
// 0x040015 (the keywords give no sky coordinate record).
void tessel_flagmerge_fif_read(QMV_Constants *constants, QMV_Fnames *fnames, Status *status, WorldCoor **wcs);
// Geometry step: allocates and fills Images and the per-image arrays from a tile table
// (name ending in ".tbl") or an image list, and checks every image's header. Status words 0x05....
void tessel_flagmerge_read_geom(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                Status *status);
// Combination step: pastes every image into a canvas of the FIF's size, in list order, and
// writes it through tessel_flagmerge_output; frees the paths of Images. 8-bit tiles are
// split into one buffer per plane and pasted into one canvas plane each; the buffers
// live until the tile is pasted, the canvas until the output is written. Status words
// 0x11.... (0x110071: a plane list or plane buffer cannot be allocated).
void tessel_flagmerge_compute_results(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                      QMV_Fits *fits, Status *status, WorldCoor *wcs);
// Error report: when I_status is set, prints its message and function texts; always prints
// the processor time. `fnames` is not used.
void tessel_flagmerge_error_handler(Status *status, QMV_Fnames *fnames);
// Exit step: frees every array still allocated and *wcs (clearing the pointers), then turns
// a non-zero I_status into 64.
void tessel_flagmerge_exit(QMV_File_Lists *lists, QMV_Constants *constants, Status *status, WorldCoor **wcs);

// Decode tables of the error report: write the text for a code into a caller's QMV_TEXT buffer.
void tessel_flagmerge_decode_fcnname(int code, char *text);
void tessel_flagmerge_decode_message(int code, char *text);

// Read step: reads the image named by fits->CP_Fname_FITS_In and sets I_NX, I_NY, I_NZ,
// I_Bitpix. BITPIX 8: *bytes = all I_NX * I_NY * I_NZ pixels, plane after plane;
// BITPIX 16: *shorts = the first plane (room for all planes, the rest zero). Exactly one
// pointer is set on success, allocated with calloc and owned by the caller (free).
// Sets 0x140016 (cannot open, BITPIX or axes unreadable), 0x14001B (BITPIX not 8 or 16),
// 0x140015 after a line (the image is scaled: CFITSIO would apply a BSCALE other than 1 or a
// BZERO other than 0), 0x140071 (no memory), 0x140012 (pixels or close failed).
void tessel_flagmerge_read_data(unsigned char **bytes, short **shorts, QMV_Fits *fits, Status *status);

// Refuses the full-frame image name CP_Fnames_Out, before anything is read or written, when it
// names a folder or an input (the namelist, the FIF, the geometry file, a tile image). Sets
// 0x110019 after printing why, and returns false then.
[[nodiscard]] bool tessel_flagmerge_check_output(const QMV_Fnames *fnames, const QMV_File_Lists *lists,
                                                 Status *status);

// Output step: writes the canvas to fits->CP_Fname_FITS_Out with the header of the template
// fits->CP_Fname_FITS_In brought to the FIF's size and sky keywords. `planes` holds I_NZ
// byte planes of the FIF's size (BITPIX 8), copied one after the other into an output
// buffer of its own that the step frees; `shorts` one plane (BITPIX 16); the caller keeps
// both. Sets 0x1F0011, 0x1F0015, 0x1F0007, 0x1F0071 (no output buffer), 0x1F001E; a
// failure once the file was created removes it again.
void tessel_flagmerge_output(QMV_Fits *fits, QMV_Constants *constants, Status *status, WorldCoor *wcs,
                             const unsigned char *const *planes, const short *shorts);
