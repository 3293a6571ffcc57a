// The files of a module run: every file is opened or created by its literal name as a
// local disk file, nothing that is not a regular file is ever deleted, and a run whose
// outputs would overwrite its inputs or each other is refused before it writes anything.
#pragma once

#include <fitsio.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// A path read from a table or list without its leading blanks (a table without
// OUTPUT_DIR puts one in front of every file name); points into `path`.
const char *tessel_local_name(const char *path);

// The name under which the FITS library's disk-file routines reach the local file `name`
// itself: a relative name gets "./" in front, since those routines still skip leading blanks
// and take a leading "~" for a home folder.
std::string tessel_library_name(const char *name);

// The file a path read from a table or list names: the path without its leading and its
// trailing blanks (a list line may end in blanks), as the FITS library's own open trims them.
std::string tessel_local_path(const char *path);

// Opens `path`, a name read from a table or list, read-only as a plain local disk file:
// no URL types, pipes, memory files, filters, home folders or compressed-name guessing
// apply, and its leading and trailing blanks are skipped (tessel_local_path). Follows the
// FITS library's status convention (does nothing when *status is set); a name that is no
// regular local file gives FILE_NOT_OPENED. Returns *status; on success *fptr is open and
// owned by the caller.
int tessel_open_local(fitsfile **fptr, const char *path, int *status);

// Opens from memory the primary header that the first two records of the open local file `fd`
// (of `size` bytes) hold whole, read with one call; `keep` holds the records while *fptr is open
// and must outlive it. False, with nothing open, when they do not hold it or cannot be read.
// The library parses the same header bytes as its file open would, and fails where that open
// would (a record cut short, no END card in them, no FITS header at all: a compressed file),
// so what it shows of the header (its cards, and the data unit it places and sizes by them) is
// what the file open shows; the data unit itself is not in memory.
bool tessel_open_header_records(int fd, long long size, std::unique_ptr<char[]> &keep, fitsfile **fptr);

// As tessel_open_local, for a caller that reads only the primary header: when the first two
// records of the file hold that header whole, they are read with one call and the library opens
// them from memory, which costs far less than its file open; `keep` holds them while *fptr is
// open and must outlive it. Any other file goes through tessel_open_local.
int tessel_open_local_header(fitsfile **fptr, const char *path, std::unique_ptr<char[]> &keep, int *status);

// The library's own description of the pixels of the current HDU of `f`, as it took them from the
// header when it parsed it: an image is read as column 2 of a table of GCOUNT rows (PCOUNT group
// parameters in column 1), with its storage type, its size and the BSCALE and BZERO in force
// (where a card repeats, the one the library took). Null for an HDU that is no image. Whatever
// asks what the library's reading of an image would do takes it from here, not from the cards.
const tcolumn *tessel_image_column(const fitsfile *f);

// Name on disk of a FITS output name as the modules form it: leading blanks, the "!"
// replace prefix and the blanks behind it removed; the rest is taken literally.
std::string tessel_fits_disk_name(const char *name);

// A FITS file that tessel_create_local made: its name on disk, its device and inode.
struct TesselMadeFile {
    std::string disk;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Creates the FITS output `name` (a leading "!" asks that an existing regular file be replaced)
// as a new local disk file named tessel_fits_disk_name(name), with the library's disk-file
// create, which parses no name syntax. Only a regular file is ever deleted: when the name holds
// anything else (folder, device, FIFO, socket, symbolic link), or any file without the "!", the
// result is FILE_NOT_CREATED and the name is left as it was. Follows the library's status
// convention; on success *fptr is open and owned by the caller and *made tells the file made.
int tessel_create_local(fitsfile **fptr, const char *name, TesselMadeFile *made, int *status);

// Deletes the file that tessel_create_local made, when its name still holds that very regular
// file; whatever else the name holds now is left alone.
void tessel_remove_made(const TesselMadeFile &made);

// Owner of a FITS output being written: unless released it is deleted (tessel_remove_made) and
// closed, since the library would otherwise close it as a valid-looking image of zeros.
struct TesselDiscard {
    TesselMadeFile made;
    void operator()(fitsfile *f) const;
};
using TesselOutputPtr = std::unique_ptr<fitsfile, TesselDiscard>;

// The inputs of a module run for tessel_check_outputs: its namelist, FIF and geometry file,
// then its `n` images as named in the table or list (leading and trailing blanks skipped).
std::vector<std::string> tessel_run_inputs(const char *namelist, const char *fif, const char *geom,
                                           const char *const *images, int n);

// Checks the outputs of a run before any is written, text files (opened by their names as
// given, links followed) and then FITS files (names on disk): none may be a folder, a FITS
// output that exists must be a regular file, and none may be the same file as one of `inputs`
// (device and inode) or as another output (device and inode when it exists, else its folder
// and name, a dangling link taken as its target); a character device or FIFO takes any number
// of text outputs, since writing through it replaces nothing. Empty names are left to the
// steps that open them. Returns false after printing the first fault as a line and storing
// `refused` in *status_word.
[[nodiscard]] bool tessel_check_outputs(const std::vector<std::string> &inputs,
                                        const std::vector<std::string> &text_outputs,
                                        const std::vector<std::string> &fits_outputs, int refused,
                                        int *status_word);
