// The files of a module run: names read from tables and lists are opened as local
// disk files only, and a run whose outputs would overwrite its inputs or each other
// is refused before it writes anything.
#pragma once

#include <fitsio.h>
#include <memory>
#include <string>
#include <vector>

// A path read from a table or list without its leading blanks (a table without
// OUTPUT_DIR puts one in front of every file name); points into `path`.
const char *tessel_local_name(const char *path);

// The file a path read from a table or list names: the path without its leading and its
// trailing blanks (a list line may end in blanks), as the FITS library's own open trims them.
std::string tessel_local_path(const char *path);

// Opens `path`, a name read from a table or list, read-only as a plain local disk file:
// no URL types, pipes, memory files, filters or compressed-name guessing apply, and its
// leading and trailing blanks are skipped (tessel_local_path). Follows the FITS library's
// status convention (does nothing when *status is set); a name that is no regular local file
// gives FILE_NOT_OPENED. Returns *status; on success *fptr is open and owned by the caller.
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

// Name on disk of a FITS output name as the FITS library creates it: leading blanks, the
// "!" replace prefix and the blanks behind it removed.
std::string tessel_fits_disk_name(const char *name);

// The inputs of a module run for tessel_check_outputs: its namelist, FIF and geometry file,
// then its `n` images as named in the table or list (leading and trailing blanks skipped).
std::vector<std::string> tessel_run_inputs(const char *namelist, const char *fif, const char *geom,
                                           const char *const *images, int n);

// Checks the outputs of a run before any is written: none may be a folder, the same file
// as one of `inputs` (device and inode), or the same file as another output (device and
// inode when it exists, else its folder and name). Empty names are left to the steps that
// open them. Returns false after printing the first fault as a line and storing `refused`
// in *status_word.
[[nodiscard]] bool tessel_check_outputs(const std::vector<std::string> &inputs,
                                        const std::vector<std::string> &outputs, int refused, int *status_word);
