/*
 * Reads the run's settings from the namelist group by giving the shared namelist reader a group
 * marker, a key table and a callback. The reader hands parsed items to the callback, which stores
 * them in the file-name record or the verbose flag and reports a refused value by returning false.
 */
#include "tessel_flagmerge.h"

#include <cstdlib>
#include <cstring>

#include "tessel_common.h"
#include "tessel_module_namelist.h"
#include "tessel_namelist.h"

namespace {

// The length leaves out the terminator that sizeof counts: 18 characters.
const TesselNamelistForm FORM = {"tessel_flagmerge_parse_namelist", "&TESSELFLAGMERGEIN",
                                  sizeof "&TESSELFLAGMERGEIN" - 1};

enum class Field { None, Out, FIF_In, Geom_In, Verbose };

struct Key {
    const char *name;
    Field field;
};

// Names are compared exactly, case included: "verbose" is known, "VERBOSE" is not. An unknown name
// is passed over just like Comment.
const Key KEYS[] = {
    {"Comment", Field::None},
    {"IMAGE_OUT_FITS", Field::Out},
    {"FIF_IN", Field::FIF_In},
    {"GEOM_IN", Field::Geom_In},
    {"verbose", Field::Verbose},
};

void print_too_long(const char *what, int max)
{
    tessel_namelist_too_long(FORM, what, max);
}

// Applies one parsed item; false when its value had to be refused.
bool apply_item(const char *param, const char *value, bool value_cut, QMV_Fnames *f, Status *s)
{
    const Key *key = nullptr;
    for (const Key &k : KEYS)
        if (!std::strcmp(param, k.name)) key = &k;
    if (!key || key->field == Field::None) return true;
    // Handled before the text checks, so neither the length limit nor a cut value refuses it.
    if (key->field == Field::Verbose) {
        s->I_Verbose = tessel_leading_int(value);
        return true;
    }
    char *text = key->field == Field::Out      ? f->CP_Fnames_Out
                 : key->field == Field::FIF_In ? f->CP_Fname_FIF_In
                                               : f->CP_Fname_Geom_In;
    // Must match the field chosen above, because the scan below writes without a bound of its own.
    // A cut value is refused even if it fits, as a shortened path could name another file.
    const int max = key->field == Field::Out ? QMV_OUT_NAME_MAX : QMV_TEXT - 1;
    if (value_cut || std::strlen(value) > static_cast<size_t>(max) || tessel_sscanf(value, "%[^']", text) != 1) {
        print_too_long(key->name, max);
        return false;
    }
    return true;
}

}  // namespace

void tessel_flagmerge_parse_namelist(int argc, char **argv, QMV_Constants * /*constants*/, QMV_Fnames *fnames,
                                     Status *status)
{
    // The reader gets the name field without its size, so the two lengths have to agree at compile
    // time.
    static_assert(QMV_TEXT == TESSEL_NAMELIST_FIELD, "the namelist name field is a namelist field");
    auto apply = [&](const char *param, const char *value, bool value_cut) {
        return apply_item(param, value, value_cut, fnames, status);
    };
    tessel_namelist_run(FORM, argc, argv, fnames->CP_Fname_Namelist, apply, &status->I_Verbose, &status->I_status);
}
