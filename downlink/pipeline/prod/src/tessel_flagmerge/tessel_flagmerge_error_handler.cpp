/*
 * Hands the status word and this module's two decode tables to the shared error report.
 */
#include "tessel_flagmerge.h"

#include "tessel_common.h"

void tessel_flagmerge_error_handler(Status *status, QMV_Fnames * /*fnames*/)
{
    tessel_error_report("tessel_flagmerge", status->I_status, status->I_Verbose, tessel_flagmerge_decode_message,
                        tessel_flagmerge_decode_fcnname);
}
