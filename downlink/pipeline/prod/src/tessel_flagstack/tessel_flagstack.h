// Run records and step functions of tessel_flagstack.
//
// main owns every record for the whole run and hands them by address to one
// function per step. A step reports failure only by storing a whole status word
// (function code << 16 | message code) in Status.I_status; steps 4 to 7 and the
// functions they call return at once while I_status is non-zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fitsio.h>
#include <wcstools/wcs.h>

#include "tessel_files.h"  // tile and mask images are opened as local files only

constexpr double TESSEL_FLAGSTACK_VERSION = 2.6;
constexpr int QMV_TEXT = 256;  // every text field: at most 255 characters and a terminator
constexpr int QMV_MAX_PLANES = 15;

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
    char CP_Fname_Tile_Tbl[QMV_TEXT];
    char CP_Fname_Tile_Img[QMV_TEXT];
    char CP_Fnames_In[QMV_TEXT];
    char CP_Fnames_Out[QMV_TEXT];
};

// Memory: every array below is allocated zeroed with calloc by the step that fills it and
// released with free; a null pointer means not allocated. Whoever frees an element of
// Images or a row of Img_Tiles sets it to nullptr; the exit step frees whatever is still set.
struct QMV_Constants {
    char Prefix[QMV_TEXT];
    char SP_Prefix[QMV_TEXT];
    char *fitshdr;  // not used
    int Frac;
    int SP;
    int MP;
    int Min_Num;
    float Min_Frac;
    int16_t UBP;
    int n_planes;
    int planes[QMV_MAX_PLANES];
    double CD11, CD12, CD21, CD22;
    float TileMax_X, TileMax_Y;
    int Num_Xtiles, Num_Ytiles, Num_Tiles;
    int *Tile_Xsize, *Tile_Ysize, *Tile_Xoff, *Tile_Yoff;  // one entry per tile
    int Img_Num;                                            // not used
    int *Img_Id;                                            // one entry per image, never stored into
    int *Img_Xsize, *Img_Ysize, *Img_Xoff, *Img_Yoff;       // one entry per image
    int ximg_s, ximg_e, yimg_s, yimg_e;                     // window being read, image-relative, inclusive
    unsigned char **Img_Tiles;                              // per tile, one byte per image: overlaps
    unsigned char *Img_Open;                                // one byte per image: pixels read for some tile
};

struct QMV_File_Lists {
    int Num_Images;
    char **Images;  // Num_Images paths, each a QMV_TEXT field
};

struct QMV_Fits {
    char CP_Fname_FITS_In[QMV_TEXT];
    char CP_Fname_FITS_Out[QMV_TEXT];
    char CP_Fname_SP_FITS_Out[QMV_TEXT];
    int I_NX, I_NY, I_NZ;  // not used
};

// Steps, in the order main calls them. None returns a value: failure is the status word.

// Defaults: clears I_status and I_Verbose, every name, count and array pointer; Prefix
// "flagstack", Min_Num 1. Allocates nothing.
void tessel_flagstack_init_const(QMV_Fnames *fnames, QMV_File_Lists *lists, QMV_Fits *fits,
                                 QMV_Constants *constants, Status *status);
// Namelist step: reads group &TESSELFLAGSTACKIN of the file named after -n into the records.
// Runs whatever I_status holds. Sets 0x1C0013 (no arguments), 0x1C0011 (cannot open),
// 0x1C0012 (nothing read, no group marker, a value longer than 255 characters).
void tessel_flagstack_parse_namelist(int argc, char **argv, QMV_Constants *constants, QMV_Fnames *fnames,
                                     Status *status);
// Command-line step: applies every option over the namelist values. Runs whatever I_status
// holds and stores its own failure over it: 0x200018 (syntax error, a value longer than 255
// characters), 0x200014 (neither -n nor all of -f, -g, -to, -ti); both print the usage text.
void tessel_flagstack_parse_args(int argc, char **argv, QMV_Constants *constants, QMV_Fnames *fnames,
                                 Status *status);
// Prints the usage text on standard output.
void tessel_flagstack_usage();
// FIF step: sets *wcs to a record owned by main (released by the exit step) and the CD matrix.
void tessel_flagstack_fif_read(QMV_Constants *constants, QMV_Fnames *fnames, Status *status, WorldCoor **wcs);
// Geometry step: allocates and fills Images and the per-image arrays.
void tessel_flagstack_read_geom(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                Status *status);
// Tile-grid step: allocates and fills the tile arrays.
void tessel_flagstack_tile_geom(QMV_Constants *constants, QMV_Fnames *fnames, Status *status, WorldCoor *wcs);
// Co-addition step: writes the tile images, tile table, association file and list files.
// Allocates Img_Open and Img_Tiles (calloc; the exit step frees them), frees every Images path and
// Img_Tiles row on its way out. Sets 0x110011 (a text output or the FIF cannot be opened),
// 0x110019 (an output name would pass 255 characters; nothing is written), 0x11001E (a text
// output could not be written whole), 0x110071 (out of memory), or the read and output words.
void tessel_flagstack_compute_results(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                      QMV_Fits *fits, Status *status, WorldCoor *wcs);
// Error report: when I_status is set, prints its message and function texts; always prints
// the processor time. `fnames` is not used.
void tessel_flagstack_error_handler(Status *status, QMV_Fnames *fnames);
// Exit step: frees every array still allocated and *wcs (clearing the pointers), then turns
// a non-zero I_status into 64.
void tessel_flagstack_exit(QMV_File_Lists *lists, QMV_Constants *constants, Status *status, WorldCoor **wcs);

// Decode tables of the error report: write the text for a code into a caller's QMV_TEXT buffer.
void tessel_flagstack_decode_fcnname(int code, char *text);
void tessel_flagstack_decode_message(int code, char *text);

// Overlap of a tile box and an image box (FIF pixels, inclusive). Sets *found to 1
// when they overlap (never clears it) and then writes the tile-relative and
// image-relative window, first column, first row, last column, last row. Computed in
// integers, exactly for every box of int positions (the Part's single precision is not
// exact past 2^24).
void get_tile_img_pixs(int trace, long long tx1, long long tx2, long long ty1, long long ty2, long long ix1,
                       long long ix2, long long iy1, long long iy2, int *found, int *tile_x1, int *tile_y1,
                       int *tile_x2, int *tile_y2, int *img_x1, int *img_y1, int *img_x2, int *img_y2);

// Helpers of the co-addition step. Each returns at once when I_status is not 0.

// Copies the window ximg_s..ximg_e x yimg_s..yimg_e (image-relative, inclusive) of the primary
// image named by fits->CP_Fname_FITS_In (opened as a local file only) into *window, row-major,
// through the library's own reading (its conversion to 16 bits, with the scaling in force); the
// caller owns the zeroed window buffer. npix is the whole image's pixel count: an image whose npix
// pixels cannot all be read fails as a whole. Sets 0x140012 when the image cannot be opened or
// read, 0x110071 when out of memory; `image` is the image index (verbose lines only).
//
// With `map`, the window is taken from the file as it lies where the library's own view of the
// header (as it parsed it, not a second reading of the cards) says the first plane is the whole
// image, stored as big-endian 16-bit integers with identity scaling in a data unit of exactly
// those pixels (one group, no group parameters), and the file holds the records of all of them:
// map->pix then points at the window's first pixel in file byte order, rows a whole image row
// apart, read into map->room (room for the rows from the window's first pixel to its last, whole
// rows between), or with map->defer the file is left open in map->src (map->deferred set) and its
// rows are read later with tessel_flagstack_read_rows. Any other window is left unread with
// map->convert set: call again with the same `map` (and the window buffer), which copies it
// through the library, using the library's open of the file that the first call may have left in
// map->opened, so no file is opened (or decompressed) twice for one window. When an open fails for
// want of file descriptors, map->no_files is set and nothing else: the caller may close files and
// call again.
//
// map->src keeps what was learnt of the image between its windows: the verdict of its header
// (plain, or to convert) and, for a plain one, its pixels' offset; when map->src->keep is set the
// descriptor a plain window was read from is left in map->src->fd, and a later call reads the
// window from it at once, with no further open and no further check of the header. Likewise the
// library's open of an image to convert is left in map->src->lib, when it holds no more memory
// than map->lib_room bytes (its buffers, and a decompressed file), and later windows are converted
// from it: a compressed mask is then decompressed once for all its windows.
struct RawSource {
    enum Kind : unsigned char { UNKNOWN, PLAIN, CONVERT };
    int fd = -1;
    fitsfile *lib = nullptr;  // the library's open of a CONVERT image, kept
    long long lib_bytes = 0;  // memory it holds
    long long data = -1;      // file offset of the pixels (PLAIN)
    long long size = -1;      // file size when the header was checked (PLAIN)
    Kind kind = UNKNOWN;
    bool keep = false;
    bool is_open() const { return fd >= 0 || lib != nullptr; }
    void close();
};
struct RawWindow {
    RawSource *src = nullptr;
    bool defer = false;
    bool deferred = false;
    short *room = nullptr;
    const unsigned short *pix = nullptr;
    bool convert = false;
    bool no_files = false;
    long long lib_room = 0;
    fitsfile *opened = nullptr;  // owned; closed by the converting call, or kept in src->lib
    RawWindow() = default;
    RawWindow(const RawWindow &) = delete;
    RawWindow &operator=(const RawWindow &) = delete;
    ~RawWindow();
};
void tessel_flagstack_read_data(short **window, QMV_Fits *fits, QMV_Constants *constants, Status *status,
                                long npix, int image, RawWindow *map = nullptr);
// Reads image rows iy1..iy2, columns ix1..ix2 (image-relative, inclusive) of the open plain image
// `src`, w pixels wide, into room, as they lie in the file: the rows' pixels from the first to the
// last, whole rows between. False when they cannot be read.
[[nodiscard]] bool tessel_flagstack_read_rows(const RawSource &src, long w, int iy1, int iy2, int ix1, int ix2,
                                              short *room);
// Writes tile `tile`: the multi-plane image fits->CP_Fname_FITS_Out when MP is non-zero (planes:
// n_planes pointers of width x height bytes), then the single-plane image fits->CP_Fname_SP_FITS_Out
// when SP is 1 (sp_image: width x height values), each with the header of the template
// fits->CP_Fname_FITS_In (opened as a local file only). Status words 0x1F0007, 0x1F0011, 0x1F0015,
// 0x1F001E, 0x1F0071; an image whose writing fails is deleted again.
void tessel_flagstack_output(QMV_Fits *fits, QMV_Constants *constants, Status *status, WorldCoor *wcs, int tile,
                             unsigned char **planes, short *sp_image);
// Copies the listed keywords and every COMMENT card of the open template `templ` into the open new
// file `out`. Status words 0x080007 (write), 0x080016 (read), 0x08001A (card access).
void tessel_flagstack_copy_hdr(fitsfile *templ, fitsfile *out, QMV_Fits *fits, QMV_Constants *constants,
                               Status *status);
// Writes the tile table header to the open stream `tbl`: the backslash lines of the FIF
// fnames->CP_Fname_FIF_In, OUTPUT_DIR (when `outdir` is not empty), NumTiles and the two bar lines.
// The last bar moves right only when `name_len` (the longest tile image name of the rows) does not
// fit under the filename column. A FIF line is copied as the table reader holds it: at most its
// first TBL_LINE_MAX bytes. Sets 0x110011 when the FIF cannot be opened, 0x110012 after a line
// when it cannot be read (a read error, or a line running on past TBL_LINE_ENDLESS bytes).
void write_tiltbl_hdr(FILE *tbl, QMV_Fnames *fnames, QMV_Constants *constants, Status *status,
                      const char *outdir, size_t name_len);
// Refuses the run's outputs, before any is written, when one is a folder, an input (the namelist,
// the FIF, the geometry file, a mask image) or the same file as another: the tile table, the
// association file, the list files `mp_list` and (SP) `sp_list`, and the tile images of every tile t
// with has_images[t] set, named by `tile_name` (as "!<prefix>_Tile_<n>_Image.fits"). Sets 0x110019
// after printing why, and returns false then.
[[nodiscard]] bool tessel_flagstack_check_outputs(const QMV_Fnames *fnames, const QMV_Constants *constants,
                                                  const QMV_File_Lists *lists, const char *has_images,
                                                  const char *mp_list, const char *sp_list,
                                                  bool (*tile_name)(char *out, const char *prefix, int n),
                                                  Status *status);
// Output directory text of a tile prefix: the prefix up to and including its last "/" or "\", or
// "" when it has neither; writes into the caller's QMV_TEXT buffer `outdir`.
void tile_output_dir(const char *prefix, char *outdir);
// Base name of a tile image name ("!" and directory part removed); points into `fits_out`.
const char *tile_base_name(const char *fits_out);
