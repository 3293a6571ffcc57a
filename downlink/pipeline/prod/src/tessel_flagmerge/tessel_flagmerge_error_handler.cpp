#include "tessel_flagmerge.h"

#include <cstdio>
#include <sys/times.h>
#include <unistd.h>

namespace {

// Processor time used by the process so far, in seconds.
double processor_seconds()
{
    struct tms t {};
    times(&t);
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) ticks = 100;
    return static_cast<double>(t.tms_utime + t.tms_stime) / static_cast<double>(ticks);
}

}  // namespace

void tessel_flagmerge_error_handler(Status *status, QMV_Fnames * /*fnames*/)
{
    unsigned word = static_cast<unsigned>(status->I_status);
    int message = static_cast<int>(word & 0xFFFFu);
    if (message & 0x1000) message -= 0x1000;
    int function = static_cast<int>(word >> 16);

    char message_text[QMV_TEXT];
    char function_text[QMV_TEXT];
    tessel_flagmerge_decode_message(message, message_text);
    tessel_flagmerge_decode_fcnname(function, function_text);

    if (status->I_status != 0) {
        std::printf("tessel_flagmerge Error Message      0x%04x: %s.\n", message, message_text);
        std::printf("tessel_flagmerge Error in Function  0x%04x: %s.\n", function, function_text);
    }
    std::printf("Time = %5.3f seconds\n", processor_seconds());
    if (status->I_Verbose) std::puts("tessel_flagmerge_error_handler: Exception Handler finished.");
}
