// Keyword access on a FITS header held in memory as one terminated text of
// 80-column cards (the form wcsinit reads). Prints nothing.
//
// A key has at most 8 characters; it is sought as the name blank-filled to 8
// characters followed by "=", anywhere in the text, and the first occurrence is
// used, whatever card it lies in. A key longer than 8 characters (or a null key
// or header) is never found. The value text starts at the first non-blank after
// that "=" and ends before the next blank or at the end of the text; quotes belong
// to it. The writers never change the text's length and never write past its
// terminator. The caller owns every text.
#pragma once

// Longest value text the readers accept; parse_str's `value` needs room for this
// many characters plus the terminator (80 bytes).
constexpr int HEADER_VALUE_MAX = 79;

// Copies the value text of `key` into `value` (caller's buffer of at least 80 bytes).
// Returns 0 found, 1 not found or value text longer than 79 characters (`value`
// untouched then).
[[nodiscard]] int parse_str(const char *fitsheader, char *value, const char *key);
// The value text's leading decimal real (parse_double) or decimal integer (parse_int);
// a text that does not start with a number gives 0, a D exponent is not recognised,
// an integer beyond the int range is clamped to it. Returns 0 or 1 as parse_str;
// `*value` is written only on 0.
[[nodiscard]] int parse_double(const char *fitsheader, double *value, const char *key);
[[nodiscard]] int parse_int(const char *fitsheader, int *value, const char *key);

// Overwrite the value of `key` in place: the new value starts right after the "="
// (one character later when that character is a blank) and is written as "%20.8f"
// (replace_keyword), "%20d" (replace_keyword_i) or 'text' in single quotes
// (replace_keyword_c); then the card is blanked after it up to the first "/" (the
// comment stays) or the end of the card that holds the match.
// Returns 0 done; 1 key not found, or the new value does not fit between its start
// and the end of that card (or the text's end): nothing is written then.
[[nodiscard]] int replace_keyword(char *fitsheader, double value, const char *key);
[[nodiscard]] int replace_keyword_i(char *fitsheader, int value, const char *key);
[[nodiscard]] int replace_keyword_c(char *fitsheader, const char *value, const char *key);
