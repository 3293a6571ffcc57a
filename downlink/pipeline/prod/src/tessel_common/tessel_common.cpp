/*
 * Parses leading integers, copies text within a limit, looks up texts by code and prints a
 * module's error report. The report splits a status word into function and message numbers and
 * hands them to decoders the caller supplies. No state is kept between calls; texts go into
 * buffers the calling code provides.
 */
#include "tessel_common.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/times.h>
#include <unistd.h>

namespace {

constexpr size_t REPORT_TEXT = 256;  // the decoders write into buffers of this size

// Processor time used by the process so far, in seconds.
double processor_seconds()
{
    struct tms t {};
    times(&t);
    long ticks = sysconf(_SC_CLK_TCK);
    // sysconf gives -1 on failure; the fallback keeps the divisor positive.
    if (ticks <= 0) ticks = 100;
    return static_cast<double>(t.tms_utime + t.tms_stime) / static_cast<double>(ticks);
}

}  // namespace

int tessel_leading_int(const char *text)
{
    int v = 0;
    (void)tessel_leading_int_in_range(text, &v);
    return v;
}

// The result speaks only of range: "12abc" gives 12 and true, and text without digits gives 0 and
// true.
bool tessel_leading_int_in_range(const char *text, int *value)
{
    const long v = std::strtol(text, nullptr, 10);  // a number past long is clamped to it, and so past int
    *value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return v >= INT_MIN && v <= INT_MAX;
}

bool tessel_bounded_copy(char *dst, const char *src, size_t max)
{
    size_t n = std::strlen(src);
    if (n > max) return false;
    // n + 1 takes the NUL along, so dst needs max + 1 bytes.
    std::memcpy(dst, src, n + 1);
    return true;
}

void tessel_decode(const TesselCodeText *table, size_t n, int code, const char *unknown, char *text, size_t size)
{
    const char *found = unknown;
    for (size_t i = 0; i < n; ++i)
        if (table[i].code == code) found = table[i].text;
    std::snprintf(text, size, "%s", found);
}

void tessel_decode_function(const TesselCodeText *table, size_t n, int code, char *text, size_t size)
{
    tessel_decode(table, n, code, "Unknown function.", text, size);
}

void tessel_decode_message(const TesselCodeText *table, size_t n, int code, char *text, size_t size)
{
    tessel_decode(table, n, code, "Unknown error", text, size);
}

void tessel_error_report(const char *module, int status_word, int verbose, void (*decode_message)(int, char *),
                         void (*decode_function)(int, char *))
{
    // Unsigned, so the shift below brings in zeros even for a negative status. 0x00021003 splits
    // into function 2 and message 0x1003, which becomes 3 once bit 0x1000 is cleared.
    unsigned word = static_cast<unsigned>(status_word);
    int message = static_cast<int>(word & 0xFFFFu);
    if (message & 0x1000) message -= 0x1000;
    int function = static_cast<int>(word >> 16);

    char message_text[REPORT_TEXT];
    char function_text[REPORT_TEXT];
    // Decoders receive no size and run even when the status is 0.
    decode_message(message, message_text);
    decode_function(function, function_text);

    if (status_word != 0) {
        std::printf("%s Error Message      0x%04x: %s.\n", module, message, message_text);
        std::printf("%s Error in Function  0x%04x: %s.\n", module, function, function_text);
    }
    std::printf("Time = %5.3f seconds\n", processor_seconds());
    if (verbose) std::printf("%s_error_handler: Exception Handler finished.\n", module);
}
