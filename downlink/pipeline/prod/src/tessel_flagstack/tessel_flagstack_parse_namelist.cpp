/*
 * Applies the settings of a namelist file to the run's records. The shared reader finds and parses
 * the file and calls back with one item at a time; the callback looks the name up in a table and
 * stores the value by the field it maps to. Unknown names are ignored, whereas a text value that
 * does not fit is refused and reported.
 */
#include "tessel_flagstack.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tessel_common.h"
#include "tessel_module_namelist.h"
#include "tessel_namelist.h"

namespace {

const TesselNamelistForm FORM = {"tessel_flagstack_parse_namelist", "&TESSELFLAGSTACKIN",
                                  14};  // only the first 14 characters are compared; files rely on it

// Real number truncated toward zero, of which the low 16 bits are kept.
int16_t low_16_bits(double v)
{
    // Infinity and NaN have no integer value, and converting them would be undefined, so they
    // count as no bits.
    if (!std::isfinite(v)) return 0;
    // The remainder keeps the sign of v, so a negative one is moved up into 0 to 65535: -2.7
    // becomes -2, then 65534, and is stored as -2. Likewise 70000.9 becomes 70000 and then 4464.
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

// Names are matched exactly, including case, so "verbose" must be lower case and "PREFIX" upper
// case.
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
    tessel_namelist_too_long(FORM, what, QMV_TEXT - 1);
}

// Applies one parsed item; false when its value had to be refused.
bool apply_item(const char *param, const char *value, bool value_cut, QMV_Constants *c, QMV_Fnames *f,
                Status *s)
{
    const Key *key = nullptr;
    for (const Key &k : KEYS)
        if (!std::strcmp(param, k.name)) key = &k;
    // Returns true because a comment or an unfamiliar name is no error. This comes before the
    // length test, so an overlong comment is accepted too.
    if (!key || key->field == Field::None) return true;
    if (value_cut) {
        print_too_long(key->name);
        return false;
    }
    char *text = nullptr;
    // Numeric fields are stored and return here; text fields only choose their destination and
    // share the copy below the switch.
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
    case Field::MP: c->MP = tessel_leading_int(value); return true;
    case Field::Min_Num: c->Min_Num = tessel_leading_int(value); return true;
    case Field::Verbose: s->I_Verbose = tessel_leading_int(value); return true;
    // Read as a real number, so "3.0E2" gives the pattern for 300, where an integer parser would
    // stop at 3.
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

}  // namespace

void tessel_flagstack_parse_namelist(int argc, char **argv, QMV_Constants *constants, QMV_Fnames *fnames,
                                     Status *status)
{
    // The shared reader is given CP_Fname_Namelist without a size, so the two lengths must agree
    // at compile time.
    static_assert(QMV_TEXT == TESSEL_NAMELIST_FIELD, "the namelist name field is a namelist field");
    // Captures by reference, so it may be used only while this call is running.
    auto apply = [&](const char *param, const char *value, bool value_cut) {
        return apply_item(param, value, value_cut, constants, fnames, status);
    };
    tessel_namelist_run(FORM, argc, argv, fnames->CP_Fname_Namelist, apply, &status->I_Verbose, &status->I_status);
}
