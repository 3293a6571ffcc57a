#include "tessel_flagmerge.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "tessel_namelist.h"

namespace {

constexpr int NAMELIST_NO_ARGS = 0x1C0013;
constexpr int NAMELIST_FOPEN_FAILED = 0x1C0011;
constexpr int NAMELIST_COULDNOTREAD = 0x1C0012;

const char GROUP_MARKER[] = "&TESSELFLAGMERGEIN";
constexpr size_t MARKER_LENGTH = sizeof GROUP_MARKER - 1;

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
struct MemFree {
    void operator()(char *p) const { std::free(p); }
};

// Leading decimal integer, 0 when there is none; clamped to the int range.
int leading_int(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

enum class Field { None, Out, FIF_In, Geom_In, Verbose };

struct Key {
    const char *name;
    Field field;
};

const Key KEYS[] = {
    {"Comment", Field::None},
    {"IMAGE_OUT_FITS", Field::Out},
    {"FIF_IN", Field::FIF_In},
    {"GEOM_IN", Field::Geom_In},
    {"verbose", Field::Verbose},
};

void print_too_long(const char *what, int max)
{
    std::printf("tessel_flagmerge_parse_namelist: value of %s longer than %d characters\n", what, max);
}

// Applies one parsed item; false when its value had to be refused.
bool apply_item(const char *param, const char *value, bool value_cut, QMV_Fnames *f, Status *s)
{
    const Key *key = nullptr;
    for (const Key &k : KEYS)
        if (!std::strcmp(param, k.name)) key = &k;
    if (!key || key->field == Field::None) return true;
    if (key->field == Field::Verbose) {
        s->I_Verbose = leading_int(value);
        return true;
    }
    char *text = key->field == Field::Out      ? f->CP_Fnames_Out
                 : key->field == Field::FIF_In ? f->CP_Fname_FIF_In
                                               : f->CP_Fname_Geom_In;
    const int max = key->field == Field::Out ? QMV_OUT_NAME_MAX : QMV_TEXT - 1;
    if (value_cut || std::strlen(value) > static_cast<size_t>(max) || tessel_sscanf(value, "%[^']", text) != 1) {
        print_too_long(key->name, max);
        return false;
    }
    return true;
}

// Finds the group marker; returns the start of the items, or nullptr without a usable marker.
char *find_group(char *text)
{
    size_t len = std::strlen(text);
    for (char *amp = std::strchr(text, '&'); amp; amp = std::strchr(amp + 1, '&')) {
        if (len - static_cast<size_t>(amp - text) < MARKER_LENGTH + 1) return nullptr;
        if (!std::strncmp(amp, GROUP_MARKER, MARKER_LENGTH)) return amp + MARKER_LENGTH;
    }
    return nullptr;
}

}  // namespace

void tessel_flagmerge_parse_namelist(int argc, char **argv, QMV_Constants * /*constants*/, QMV_Fnames *fnames,
                                     Status *status)
{
    if (argc == 1) {
        status->I_status = NAMELIST_NO_ARGS;
        return;
    }

    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-n", 2) != 0) continue;
        if (i + 1 >= argc) {
            std::puts("tessel_flagmerge_parse_namelist: -n <input_namelist_fname> missing argument");
            break;
        }
        if (tessel_sscanf(argv[i + 1], "%[^']", fnames->CP_Fname_Namelist) != 1) {
            print_too_long(argv[i], QMV_TEXT - 1);
            status->I_status = NAMELIST_COULDNOTREAD;
            return;
        }
        ++i;
    }

    const char *name = fnames->CP_Fname_Namelist;
    if (name[0] == '\0') {
        std::printf("tessel_flagmerge_parse_namelist: Information only: %s\n", "Namelist not specified.");
        return;
    }

    std::unique_ptr<FILE, FileCloser> fp(std::fopen(name, "r"));
    if (!fp) {
        std::printf("tessel_flagmerge_parse_namelist: Error opening file %s\n", name);
        status->I_status = NAMELIST_FOPEN_FAILED;
        return;
    }
    struct stat st {};
    size_t nread = 0;
    std::unique_ptr<char, MemFree> buf;
    if (fstat(fileno(fp.get()), &st) == 0 && st.st_size > 0) {
        size_t size = static_cast<size_t>(st.st_size);
        buf.reset(static_cast<char *>(std::calloc(size + 2, 1)));
        if (buf) nread = std::fread(buf.get(), 1, size, fp.get());
    }
    fp.reset();
    if (nread == 0) {
        std::printf("tessel_flagmerge_parse_namelist: Could not read from file %s\n", name);
        status->I_status = NAMELIST_COULDNOTREAD;
        return;
    }
    buf.get()[nread] = '\0';

    char *item = find_group(buf.get());
    if (!item) {
        status->I_status = NAMELIST_COULDNOTREAD;
        return;
    }

    char param[QMV_TEXT];
    char value[QMV_TEXT];
    for (bool last = false; !last;) {
        char *comma = std::strchr(item, ',');
        char *end = comma ? comma : item + std::strlen(item);
        // The item list ends at the first "&"; the text before it is still an item.
        char *amp = static_cast<char *>(std::memchr(item, '&', static_cast<size_t>(end - item)));
        if (amp) end = amp;
        last = amp || !comma;
        *end = '\0';
        int cut = tessel_parse_namelist_str(item, param, value);
        if (!(cut & TESSEL_NAMELIST_NAME_CUT) &&
            !apply_item(param, value, (cut & TESSEL_NAMELIST_VALUE_CUT) != 0, fnames, status)) {
            status->I_status = NAMELIST_COULDNOTREAD;
            return;
        }
        item = end + 1;
    }

    if (status->I_Verbose) std::printf("tessel_flagmerge_parse_namelist: Namelist File = \t%s\n", name);
}
