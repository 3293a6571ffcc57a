/*
 * Hands the status, the verbose setting and this module's two code-to-text decoders to the shared
 * error reporter.
 */
#include "tessel_flagstack.h"

#include "tessel_common.h"

void tessel_flagstack_error_handler(Status *status, QMV_Fnames * /*fnames*/)
{
    tessel_error_report("tessel_flagstack", status->I_status, status->I_Verbose, tessel_flagstack_decode_message,
                        tessel_flagstack_decode_fcnname);
}
