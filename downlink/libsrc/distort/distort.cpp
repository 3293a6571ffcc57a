#include "distort.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

fitsfile *ffp_FITS_In = nullptr;

namespace {

// f = sum C[p][q] U^p V^q over p + q <= N, by Horner's rule: for p = N..0,
// s_p = (..(C[p][N-p] V + C[p][N-p-1]) V + ..) V + C[p][0]; f = (..(s_N U + s_N-1) U + ..) U + s_0.
// The order is a template argument so that every loop unrolls into straight code.
template <int N>
inline double sip_horner(const double (&c)[10][10], double u, double v)
{
    double f = c[N][0];
    for (int p = N - 1; p >= 0; --p) {
        const double *row = c[p];
        double s = row[N - p];
        for (int q = N - p - 1; q >= 0; --q) s = s * v + row[q];
        f = f * u + s;
    }
    return f;
}

// One branch per polynomial picks the unrolled body of its order; a negative
// order has no terms and one above 9 is evaluated as 9 (the arrays hold no more).
inline double sip_poly(const double (&c)[10][10], int n, double u, double v)
{
    switch (n) {
    case 0: return sip_horner<0>(c, u, v);
    case 1: return sip_horner<1>(c, u, v);
    case 2: return sip_horner<2>(c, u, v);
    case 3: return sip_horner<3>(c, u, v);
    case 4: return sip_horner<4>(c, u, v);
    case 5: return sip_horner<5>(c, u, v);
    case 6: return sip_horner<6>(c, u, v);
    case 7: return sip_horner<7>(c, u, v);
    case 8: return sip_horner<8>(c, u, v);
    default: return n < 0 ? 0.0 : sip_horner<9>(c, u, v);
    }
}

// One of the four polynomials as the readers see it.
struct PolyKeys {
    const char *order_key;
    const char *coeff_format;
    int *order;
    double (*c)[10];
};

void polys_of(DistCoeff *coeff, PolyKeys (&polys)[4])
{
    polys[0] = {"A_ORDER", "A_%d_%d", &coeff->A_ORDER, coeff->A};
    polys[1] = {"B_ORDER", "B_%d_%d", &coeff->B_ORDER, coeff->B};
    polys[2] = {"AP_ORDER", "AP_%d_%d", &coeff->AP_ORDER, coeff->AP};
    polys[3] = {"BP_ORDER", "BP_%d_%d", &coeff->BP_ORDER, coeff->BP};
}

void zero_block(double (*c)[10], int n)
{
    for (int p = 0; p <= n; ++p)
        for (int q = 0; q <= n; ++q) c[p][q] = 0.0;
}

// The arrays hold orders up to 9; a larger one is refused before anything of its
// polynomial is stored.
bool order_fits(int order, const char *order_key)
{
    if (order <= DIST_MAX_ORDER) return true;
    std::printf("Error: order %d of keyword [%s] is above 9\n", order, order_key);
    return false;
}

// Orders, coefficients and reference pixel from a header text (CTYPE1 already checked).
int read_sip_text(const char *fitsheader, DistCoeff *coeff)
{
    PolyKeys polys[4];
    polys_of(coeff, polys);
    int order = 0;
    for (const PolyKeys &poly : polys) {
        if (parse_int(fitsheader, &order, poly.order_key) != 0)
            std::printf("Error reading keyword [%s]\n", poly.order_key);
        if (!order_fits(order, poly.order_key)) return -1;
        *poly.order = order;
        if (order < 0) continue;
        zero_block(poly.c, order);
        char key[32];
        for (int p = 0; p <= order; ++p)
            for (int q = 0; q <= order - p; ++q) {
                std::snprintf(key, sizeof key, poly.coeff_format, p, q);
                // A missing coefficient stays 0, unreported.
                (void)parse_double(fitsheader, &poly.c[p][q], key);
            }
    }
    if (parse_double(fitsheader, &coeff->crpix1, "CRPIX1") != 0) {
        std::printf("Error reading %s\n", "CRPIX1");
        return -1;
    }
    if (parse_double(fitsheader, &coeff->crpix2, "CRPIX2") != 0) {
        std::printf("Error reading %s\n", "CRPIX2");
        return -1;
    }
    return 1;
}

// CTYPE1's value text (with its quotes), or false after the message.
bool read_ctype1(const char *fitsheader, char (&ctype)[HEADER_VALUE_MAX + 1])
{
    if (parse_str(fitsheader, ctype, "CTYPE1") == 0) return true;
    std::printf("Error reading keyword [%s]\n", "CTYPE1");
    return false;
}

}  // namespace

void undistort(double u, double v, const DistCoeff &coeff, double *x, double *y)
{
    double du = u - coeff.crpix1, dv = v - coeff.crpix2;
    // x = u + sum A_pq U^p V^q, y = v + sum B_pq U^p V^q
    *x = u + sip_poly(coeff.A, coeff.A_ORDER, du, dv);
    *y = v + sip_poly(coeff.B, coeff.B_ORDER, du, dv);
}

void distort(double x, double y, const DistCoeff &coeff, double *u, double *v)
{
    double dx = x - coeff.crpix1, dy = y - coeff.crpix2;
    // u = x + sum AP_pq U^p V^q, v = y + sum BP_pq U^p V^q
    *u = x + sip_poly(coeff.AP, coeff.AP_ORDER, dx, dy);
    *v = y + sip_poly(coeff.BP, coeff.BP_ORDER, dx, dy);
}

int initdata_byheader(const char *fitsheader, DistCoeff *coeff)
{
    if (coeff == nullptr) return -1;
    char ctype[HEADER_VALUE_MAX + 1];
    if (!read_ctype1(fitsheader, ctype)) return -1;
    std::size_t len = std::strlen(ctype);
    // A quoted plain 8-character type carries no polynomials.
    if (len == 10) return 0;
    if (len < 13 || std::strncmp(ctype + 9, "-SIP", 4) != 0) return -1;
    return read_sip_text(fitsheader, coeff);
}

int initdata_byheader_SED(const char *fitsheader, DistCoeff *coeff)
{
    if (coeff == nullptr) return -1;
    char ctype[HEADER_VALUE_MAX + 1];
    if (!read_ctype1(fitsheader, ctype)) return -1;
    // The value text stops at the first blank, so 'ANGLE   ' reads as 'ANGLE.
    if (ctype[0] == '\0' || std::strcmp(ctype + 1, "ANGLE") != 0) return -1;
    return read_sip_text(fitsheader, coeff);
}

int initdata_byfile(fitsfile *ffp_FITS_In, DistCoeff *coeff)
{
    if (coeff == nullptr) return -1;
    // One status for the whole read: after a failure, CFITSIO skips calls until it is cleared.
    int status = 0;
    char ctype[FLEN_VALUE] = "";
    if (ffp_FITS_In == nullptr || ffgkys(ffp_FITS_In, "CTYPE1", ctype, nullptr, &status) != 0) {
        std::printf("Error reading keyword [%s]\n", "CTYPE1");
        return -1;
    }
    std::size_t len = std::strlen(ctype);
    if (len == 8) return 0;
    if (len < 12 || std::strncmp(ctype + 8, "-SIP", 4) != 0) return -1;

    PolyKeys polys[4];
    polys_of(coeff, polys);
    int order = 0;
    for (const PolyKeys &poly : polys) {
        long read = 0;
        ffgkyj(ffp_FITS_In, poly.order_key, &read, nullptr, &status);
        if (status != 0)
            std::printf("Error reading keyword [%s]\n", poly.order_key);
        else
            order = read < INT_MIN ? INT_MIN : read > INT_MAX ? INT_MAX : static_cast<int>(read);
        if (!order_fits(order, poly.order_key)) return -1;
        *poly.order = order;
        if (order < 0) {
            // No coefficient read follows to clear a failed order read's status: clear it
            // here, or every later keyword would be skipped and reported missing.
            status = 0;
            continue;
        }
        zero_block(poly.c, order);
        char key[32];
        // The status is cleared after each coefficient, not after a failed order read:
        // the first coefficient of a polynomial whose order is missing is skipped.
        for (int p = 0; p <= order; ++p)
            for (int q = 0; q <= order - p; ++q) {
                std::snprintf(key, sizeof key, poly.coeff_format, p, q);
                double c = 0.0;
                if (ffgkyd(ffp_FITS_In, key, &c, nullptr, &status) == 0) poly.c[p][q] = c;
                status = 0;
            }
    }
    double crpix = 0.0;
    if (ffgkyd(ffp_FITS_In, "CRPIX1", &crpix, nullptr, &status) == 0) coeff->crpix1 = crpix;
    if (ffgkyd(ffp_FITS_In, "CRPIX2", &crpix, nullptr, &status) == 0) coeff->crpix2 = crpix;
    return 1;
}

int openfitsfile(const char *fitsfilename)
{
    int status = 0;
    fitsfile *f = nullptr;
    // The name is the file's literal name: the library's name syntax could write files (a
    // "(copy)" behind the name) or reach the network, so only its disk-file open is used, on
    // a regular file ("./" in front of a relative name keeps a leading blank or "~" its own).
    struct stat st {};
    if (fitsfilename == nullptr || ::stat(fitsfilename, &st) != 0 || !S_ISREG(st.st_mode) ||
        ffdkopn(&f, (fitsfilename[0] == '/' ? std::string() : std::string("./")).append(fitsfilename).c_str(),
                READONLY, &status) != 0) {
        std::printf("Error openning file %s\n", fitsfilename != nullptr ? fitsfilename : "");
        ffp_FITS_In = nullptr;
        return -1;
    }
    ffp_FITS_In = f;
    return 0;
}

int closefitsfile()
{
    int status = 0;
    if (ffp_FITS_In == nullptr || ffclos(ffp_FITS_In, &status) != 0) std::printf("Error closing file\n");
    ffp_FITS_In = nullptr;
    return 0;
}
