#include "tessel_namelist.h"

#include <cstring>

namespace {

// Appends bytes to a caller's field, keeping room for the terminator.
struct FieldWriter {
    char *field;
    int len = 0;
    bool cut = false;

    explicit FieldWriter(char *f) : field(f) { field[0] = '\0'; }
    void put(char c)
    {
        if (len >= TESSEL_NAMELIST_FIELD - 1) {
            cut = true;
            return;
        }
        field[len++] = c;
        field[len] = '\0';
    }
    void put_all(const char *s)
    {
        for (; *s && !cut; ++s) put(*s);
    }
};

bool is_layout(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int tessel_parse_namelist_str(const char *str, char *param, char *value)
{
    FieldWriter name(param);
    FieldWriter val(value);
    size_t len = std::strlen(str);
    if (len == 0) return 0;

    // The byte after the comma is normally its line feed or blank; a name written straight
    // after the comma starts right there.
    size_t start = is_layout(str[0]) ? 1 : 0;

    size_t i = start;
    while (str[i] == ' ') ++i;
    if (str[i] == '#') {
        val.put_all(str + i + 1);
        return val.cut ? TESSEL_NAMELIST_VALUE_CUT : 0;
    }

    const char *eq = std::strchr(str, '=');
    if (!eq) return 0;

    const char *name_end = std::strchr(str + start, '=');
    if (!name_end) name_end = str + len;
    for (const char *p = str + start; p < name_end && !name.cut; ++p)
        if (*p != ' ' && *p != '\n') name.put(*p);

    const char *text = eq + 1;
    while (*text == ' ') ++text;
    if (*text == '\'') {
        for (const char *p = text + 1; *p && !val.cut; ++p) {
            if (*p == '\'') {
                if (p[1] != '\'') break;
                ++p;  // a doubled quote stands for one
            }
            val.put(*p);
        }
    } else {
        val.put_all(text);
    }

    return (name.cut ? TESSEL_NAMELIST_NAME_CUT : 0) | (val.cut ? TESSEL_NAMELIST_VALUE_CUT : 0);
}

int tessel_sscanf(const char *in_str, const char * /*format*/, char *out_str)
{
    size_t n = std::strlen(in_str);
    if (n >= static_cast<size_t>(TESSEL_NAMELIST_FIELD)) return 0;
    std::memcpy(out_str, in_str, n + 1);
    return 1;
}
