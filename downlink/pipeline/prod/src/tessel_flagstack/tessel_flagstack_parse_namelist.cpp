#include "tessel_flagstack.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <memory>
#include <sys/stat.h>

#include "tessel_namelist.h"

namespace {

constexpr int NAMELIST_NO_ARGS = 0x1C0013;
constexpr int NAMELIST_FOPEN_FAILED = 0x1C0011;
constexpr int NAMELIST_COULDNOTREAD = 0x1C0012;

const char GROUP_MARKER[] = "&TESSELFLAGSTACKIN";
constexpr size_t MARKER_LENGTH = 18;
// Only the first 14 characters of the marker are compared; files rely on it.
constexpr size_t MARKER_COMPARED = 14;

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

// Real number truncated toward zero, of which the low 16 bits are kept.
int16_t low_16_bits(double v)
{
    if (!std::isfinite(v)) return 0;
    double m = std::fmod(std::trunc(v), 65536.0);
    if (m < 0) m += 65536.0;
    return static_cast<int16_t>(static_cast<uint16_t>(m));
}

enum class Field { None, Prefix, SP_Prefix, MP, FIF_In, Geom_In, Tile_Tbl, Tile_Img, UBP, TileMax_X, TileMax_Y,
                   Min_Num, Min_Frac, Verbose };

struct Key {
    const char *name;
    Field field;
};

const Key KEYS[] = {
    {"Comment", Field::None},
    {"PREFIX", Field::Prefix},
    {"SINGLE_PLANE_PREFIX", Field::SP_Prefix},
    {"MULTI_PLANE", Field::MP},
    {"FIF_IN", Field::FIF_In},
    {"GEOM_IN", Field::Geom_In},
    {"TILE_TBL", Field::Tile_Tbl},
    {"TILE_IMG", Field::Tile_Img},
    {"USE_BIT_PATTERN", Field::UBP},
    {"TILEMAX_X", Field::TileMax_X},
    {"TILEMAX_Y", Field::TileMax_Y},
    {"MIN_NUMBER", Field::Min_Num},
    {"MIN_FRACTION", Field::Min_Frac},
    {"verbose", Field::Verbose},
};

void print_too_long(const char *what)
{
    std::printf("tessel_flagstack_parse_namelist: value of %s longer than %d characters\n", what, QMV_TEXT - 1);
}

// Applies one parsed item; false when its value had to be refused.
bool apply_item(const char *param, const char *value, bool value_cut, QMV_Constants *c, QMV_Fnames *f,
                Status *s)
{
    const Key *key = nullptr;
    for (const Key &k : KEYS)
        if (!std::strcmp(param, k.name)) key = &k;
    if (!key || key->field == Field::None) return true;
    if (value_cut) {
        print_too_long(key->name);
        return false;
    }
    char *text = nullptr;
    switch (key->field) {
    case Field::None: return true;
    case Field::Prefix: text = c->Prefix; break;
    case Field::SP_Prefix:
        c->SP = 1;
        text = c->SP_Prefix;
        break;
    case Field::FIF_In: text = f->CP_Fname_FIF_In; break;
    case Field::Geom_In: text = f->CP_Fname_Geom_In; break;
    case Field::Tile_Tbl: text = f->CP_Fname_Tile_Tbl; break;
    case Field::Tile_Img: text = f->CP_Fname_Tile_Img; break;
    case Field::MP: c->MP = leading_int(value); return true;
    case Field::Min_Num: c->Min_Num = leading_int(value); return true;
    case Field::Verbose: s->I_Verbose = leading_int(value); return true;
    case Field::UBP: c->UBP = low_16_bits(std::strtod(value, nullptr)); return true;
    case Field::TileMax_X: c->TileMax_X = std::strtof(value, nullptr); return true;
    case Field::TileMax_Y: c->TileMax_Y = std::strtof(value, nullptr); return true;
    case Field::Min_Frac: c->Min_Frac = std::strtof(value, nullptr); return true;
    }
    if (tessel_sscanf(value, "%[^']", text) != 1) {
        print_too_long(key->name);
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
        if (!std::strncmp(amp, GROUP_MARKER, MARKER_COMPARED)) return amp + MARKER_LENGTH;
    }
    return nullptr;
}

}  // namespace

void tessel_flagstack_parse_namelist(int argc, char **argv, QMV_Constants *constants, QMV_Fnames *fnames,
                                     Status *status)
{
    if (argc == 1) {
        status->I_status = NAMELIST_NO_ARGS;
        return;
    }

    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-n", 2) != 0) continue;
        if (i + 1 >= argc) {
            std::puts("tessel_flagstack_parse_namelist: -n <input_namelist_fname> missing argument");
            break;
        }
        if (tessel_sscanf(argv[i + 1], "%[^']", fnames->CP_Fname_Namelist) != 1) {
            print_too_long(argv[i]);
            status->I_status = NAMELIST_COULDNOTREAD;
            return;
        }
        ++i;
    }

    const char *name = fnames->CP_Fname_Namelist;
    if (name[0] == '\0') {
        std::printf("tessel_flagstack_parse_namelist: Information only: %s\n", "Namelist not specified.");
        return;
    }

    std::unique_ptr<FILE, FileCloser> fp(std::fopen(name, "r"));
    if (!fp) {
        std::printf("tessel_flagstack_parse_namelist: Error opening file %s\n", name);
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
        std::printf("tessel_flagstack_parse_namelist: Could not read from file %s\n", name);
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
            !apply_item(param, value, (cut & TESSEL_NAMELIST_VALUE_CUT) != 0, constants, fnames, status)) {
            status->I_status = NAMELIST_COULDNOTREAD;
            return;
        }
        item = end + 1;
    }

    if (status->I_Verbose) std::printf("tessel_flagstack_parse_namelist: Namelist File = \t%s\n", name);
}
