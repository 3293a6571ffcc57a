/*
 * Takes the file name that follows -n, loads that file into one buffer and cuts the group's items
 * out of it in place. Each item is split into name and value and passed to the caller's apply
 * function, so no key is known here. The steps run in order and the first failure stores its
 * status word and returns, leaving items already applied in place.
 */
#include "tessel_module_namelist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "tessel_common.h"
#include "tessel_namelist.h"

namespace {

constexpr int NAMELIST_NO_ARGS = 0x1C0013;
constexpr int NAMELIST_FOPEN_FAILED = 0x1C0011;
constexpr int NAMELIST_COULDNOTREAD = 0x1C0012;

struct MemFree {
    void operator()(char *p) const { std::free(p); }
};

// Finds the group marker; returns the start of the items, or nullptr without a usable marker.
char *find_group(char *text, const TesselNamelistForm &form)
{
    const size_t marker_length = std::strlen(form.marker);
    size_t len = std::strlen(text);
    for (char *amp = std::strchr(text, '&'); amp; amp = std::strchr(amp + 1, '&')) {
        // The rest of the text must hold the marker and at least one more character: a 3-character
        // marker needs 4 from here on. Any later "&" is nearer the end, so the search can stop at
        // once.
        if (len - static_cast<size_t>(amp - text) < marker_length + 1) return nullptr;
        if (!std::strncmp(amp, form.marker, form.marker_compared)) return amp + marker_length;
    }
    return nullptr;
}

}  // namespace

void tessel_namelist_too_long(const TesselNamelistForm &form, const char *what, int max)
{
    std::printf("%s: value of %s longer than %d characters\n", form.function, what, max);
}

void tessel_namelist_run(const TesselNamelistForm &form, int argc, char **argv, char *namelist_field,
                         const TesselNamelistApply &apply, const int *verbose, int *status_word)
{
    if (argc == 1) {
        *status_word = NAMELIST_NO_ARGS;
        return;
    }

    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-n", 2) != 0) continue;
        if (i + 1 >= argc) {
            std::printf("%s: -n <input_namelist_fname> missing argument\n", form.function);
            break;
        }
        if (tessel_sscanf(argv[i + 1], "%[^']", namelist_field) != 1) {
            tessel_namelist_too_long(form, argv[i], TESSEL_NAMELIST_FIELD - 1);
            *status_word = NAMELIST_COULDNOTREAD;
            return;
        }
        // Skips the name just taken, so that a name starting with "-n" is not read as another
        // option. With several -n the last name stays.
        ++i;
    }

    const char *name = namelist_field;
    // The field must hold a terminated string on entry, because without -n nothing above writes to
    // it.
    if (name[0] == '\0') {
        std::printf("%s: Information only: %s\n", form.function, "Namelist not specified.");
        return;
    }

    TesselFileOwner fp(std::fopen(name, "r"));
    if (!fp) {
        std::printf("%s: Error opening file %s\n", form.function, name);
        *status_word = NAMELIST_FOPEN_FAILED;
        return;
    }
    struct stat st {};
    size_t nread = 0;
    std::unique_ptr<char, MemFree> buf;
    if (fstat(fileno(fp.get()), &st) == 0 && st.st_size > 0) {
        size_t size = static_cast<size_t>(st.st_size);
        // The two extra bytes keep the terminator at nread, and the step to end + 1 after the last
        // item, inside the buffer.
        buf.reset(static_cast<char *>(std::calloc(size + 2, 1)));
        if (buf) nread = std::fread(buf.get(), 1, size, fp.get());
    }
    fp.reset();
    // Also reached when fstat fails, the file is empty or the buffer could not be allocated.
    if (nread == 0) {
        std::printf("%s: Could not read from file %s\n", form.function, name);
        *status_word = NAMELIST_COULDNOTREAD;
        return;
    }
    buf.get()[nread] = '\0';

    char *item = find_group(buf.get(), form);
    if (!item) {
        *status_word = NAMELIST_COULDNOTREAD;
        return;
    }

    char param[TESSEL_NAMELIST_FIELD];
    char value[TESSEL_NAMELIST_FIELD];
    for (bool last = false; !last;) {
        // Items are cut at commas: "a=1,b=2&" gives "a=1", then "b=2", where the "&" ends the
        // loop.
        char *comma = std::strchr(item, ',');
        char *end = comma ? comma : item + std::strlen(item);
        // The item list ends at the first "&"; the text before it is still an item.
        char *amp = static_cast<char *>(std::memchr(item, '&', static_cast<size_t>(end - item)));
        if (amp) end = amp;
        last = amp || !comma;
        *end = '\0';
        int cut = tessel_parse_namelist_str(item, param, value);
        if (!(cut & TESSEL_NAMELIST_NAME_CUT) &&
            !apply(param, value, (cut & TESSEL_NAMELIST_VALUE_CUT) != 0)) {
            *status_word = NAMELIST_COULDNOTREAD;
            return;
        }
        item = end + 1;
    }

    if (*verbose) std::printf("%s: Namelist File = \t%s\n", form.function, name);
}
