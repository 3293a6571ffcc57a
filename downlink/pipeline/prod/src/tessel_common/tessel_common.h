// Pieces both image modules run the same way: text helpers, file owners, the
// decode tables' lookup and the error report. Nothing here knows a module's run
// records; results come back as status words through an int the caller owns.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fitsio.h>
#include <memory>

// Leading decimal integer of a text, 0 without one; clamped to int.
int tessel_leading_int(const char *text);
// The same into *value; false, with *value clamped, when the number lies past the int range.
[[nodiscard]] bool tessel_leading_int_in_range(const char *text, int *value);

// Copies `src` into `dst` (room for max characters and a NUL); false, leaving `dst`
// unchanged, when it does not fit.
[[nodiscard]] bool tessel_bounded_copy(char *dst, const char *src, size_t max);

struct TesselFileClose {
    void operator()(FILE *f) const { std::fclose(f); }
};
using TesselFileOwner = std::unique_ptr<FILE, TesselFileClose>;

struct TesselFitsClose {
    void operator()(fitsfile *f) const
    {
        int st = 0;
        fits_close_file(f, &st);
    }
};
using TesselFitsOwner = std::unique_ptr<fitsfile, TesselFitsClose>;

// One entry of a decode table.
struct TesselCodeText {
    int code;
    const char *text;
};

// Writes the text of `code` in `table` (n entries; a code listed twice gives its last
// text), or `unknown`, into the caller's buffer `text` of `size` bytes.
void tessel_decode(const TesselCodeText *table, size_t n, int code, const char *unknown, char *text, size_t size);
// The same with the function table's and the message table's unknown texts.
void tessel_decode_function(const TesselCodeText *table, size_t n, int code, char *text, size_t size);
void tessel_decode_message(const TesselCodeText *table, size_t n, int code, char *text, size_t size);

// Error report of module `module` (e.g. "tessel_flagstack"): when `status_word` is
// non-zero, prints its message and function texts through the module's decoders;
// always prints the processor time; with `verbose` the handler's closing line.
void tessel_error_report(const char *module, int status_word, int verbose, void (*decode_message)(int, char *),
                         void (*decode_function)(int, char *));
