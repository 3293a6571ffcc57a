/*
 * Turns the numeric codes of this module into text. Two tables pair numbers with names, one for
 * functions and one for messages, and two thin wrappers pass them to the shared lookup together
 * with the caller's buffer.
 */
#include "tessel_flagstack.h"

#include <iterator>

#include "tessel_common.h"

namespace {

// A status packs the function in its upper 16 bits and the message in the lower 16: 0x1F0011 is
// function 31, OUTPUT, with message 17, FOPEN_FAILED.
const TesselCodeText FUNCTIONS[] = {
    {0, "No function"},       {1, "EXEC"},          {2, "INIT_CONSTANTS"}, {3, "INIT"},
    {4, "FIF_READ"},          {5, "READ_GEOM"},     {6, "GET_FLIST"},      {10, "INNER_PROD"},
    {11, "SSORTP"},           {17, "COMPUTE_RESULTS"}, {20, "READ_DATA"}, {22, "INIT_ALLOCATE"},
    {23, "TILE_GEOM"},        {24, "KEYWORDS"},     {27, "FILEN_KEYWORDS"}, {28, "NAMELIST"},
    {29, "OUTPUT_FLUXES"},    {30, "OUTPUT_MAGS"},  {31, "OUTPUT"},        {32, "PARSE_ARGS"},
};

const TesselCodeText MESSAGES[] = {
    {0, "No Exceptions"},
    {3, "NOT_A_NUMBER"},
    {6, "MISSING_KEYWORD"},
    {7, "BAD_KEYWORD_WRITE"},
    {9, "UNMATCHED NUMBER OF FILES"},
    {17, "FOPEN_FAILED"},
    {18, "COULDNOTREAD"},
    {19, "NO_ARGS"},
    {20, "REQ_ARGS_INCOMP"},
    {21, "BAD_FITS_HDR"},
    {22, "BAD_KEYWORD_READ"},
    {23, "INCRT_ARRAY"},
    {24, "CL_ARGS_INCRT"},
    {25, "INCRT_PARAMS"},
    {26, "BAD_HDR_READ"},
    {27, "BIT_ERROR"},
    {28, "UNMATCHED DIMS IN INPUT FITS FILES"},
    {30, "WRITE_DATA"},
    {32, "FITSOPEN_FAILED"},
    {113, "MALLOC_FAILED"},
};

}  // namespace

// QMV_TEXT is passed as the size of text, so the caller's buffer must hold that many characters.
void tessel_flagstack_decode_fcnname(int code, char *text)
{
    tessel_decode_function(FUNCTIONS, std::size(FUNCTIONS), code, text, QMV_TEXT);
}

void tessel_flagstack_decode_message(int code, char *text)
{
    tessel_decode_message(MESSAGES, std::size(MESSAGES), code, text, QMV_TEXT);
}
