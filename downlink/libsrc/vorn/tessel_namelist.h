// Namelist item parsing for the image modules. The modules find their group marker and
// cut the text after it at each comma; these functions split one such item and store
// values whole into the modules' 256-byte text fields.
#pragma once

constexpr int TESSEL_NAMELIST_FIELD = 256;  // caller's fields: at most 255 characters and a terminator

// Result bits of tessel_parse_namelist_str.
constexpr int TESSEL_NAMELIST_NAME_CUT = 1;   // name longer than 255 characters: param holds its first 255
constexpr int TESSEL_NAMELIST_VALUE_CUT = 2;  // value longer than 255 characters: value holds its first 255

// Splits one item `str` (NUL-terminated: the text after a separating comma or after the
// group marker) into its name, written to `param`, and its value text, written to
// `value`; both are caller's TESSEL_NAMELIST_FIELD-byte fields and always end terminated.
//  - A first byte that is white space (blank, tab, line end) is the layout after the
//    comma, not part of the name.
//  - The name runs up to the first "=", without blanks and line feeds; case is kept.
//  - The value is the text after that "=" less its leading blanks; a value in single quotes
//    is the text inside them ('' stands for one quote; no closing quote: to the item's end);
//    an unquoted value is kept unchanged, trailing blanks and line feeds included.
//  - A comment item (first non-blank byte "#") gives an empty name and the text after "#".
//  - An item without "=" gives an empty name and an empty value.
// Returns 0 when both texts fit, otherwise TESSEL_NAMELIST_NAME_CUT and/or
// TESSEL_NAMELIST_VALUE_CUT.
[[nodiscard]] int tessel_parse_namelist_str(const char *str, char *param, char *value);

// Copies `in_str` whole (blanks, quotes and line feeds included) into the caller's
// TESSEL_NAMELIST_FIELD-byte field `out_str`; `format` is not used (callers pass "%[^']").
// Returns 1 when copied; 0 when `in_str` has more than 255 characters, `out_str` unchanged.
[[nodiscard]] int tessel_sscanf(const char *in_str, const char *format, char *out_str);
