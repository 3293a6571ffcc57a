#include "wcs_vorn.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int CARD_SLOT = 80;  // 79 columns and a line feed
constexpr int VALUE_PAD = 49;  // blanks after a 20-character value up to column 79
constexpr int TEXT_PAD = 67;   // blanks after a quoted text are 67 minus its length

// One card, formatted at whatever width its value needs.
template <typename... Args>
std::string card(const char *format, Args... args)
{
    int n = std::snprintf(nullptr, 0, format, args...);
    if (n < 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, args...);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

WorldCoor *wcs_vorn_init(int naxis1, int naxis2, const char *ctype1, const char *ctype2, double crpix1,
                         double crpix2, double crval1, double crval2, const double *cd, double cdelt1,
                         double cdelt2, double crota, int equinox, double epoch)
{
    try {
        std::vector<std::string> cards;
        cards.push_back(card("NAXIS   =                    2%*s\n", VALUE_PAD, ""));
        cards.push_back(card("NAXIS1  = %20d%*s\n", naxis1, VALUE_PAD, ""));
        cards.push_back(card("NAXIS2  = %20d%*s\n", naxis2, VALUE_PAD, ""));
        cards.push_back(card("CRVAL1  = %20.15f%*s\n", crval1, VALUE_PAD, ""));
        cards.push_back(card("CRVAL2  = %20.15f%*s\n", crval2, VALUE_PAD, ""));
        cards.push_back(card("CRPIX1  = %20.15f%*s\n", crpix1, VALUE_PAD, ""));
        cards.push_back(card("CRPIX2  = %20.15f%*s\n", crpix2, VALUE_PAD, ""));
        if (cd) {
            cards.push_back(card("CD1_1   = %20.15f%*s\n", cd[0], VALUE_PAD, ""));
            cards.push_back(card("CD1_2   = %20.15f%*s\n", cd[1], VALUE_PAD, ""));
            cards.push_back(card("CD2_1   = %20.15f%*s\n", cd[2], VALUE_PAD, ""));
            cards.push_back(card("CD2_2   = %20.15f%*s\n", cd[3], VALUE_PAD, ""));
        } else {
            cards.push_back(card("CDELT1  = %20.15f%*s\n", cdelt1, VALUE_PAD, ""));
            cards.push_back(card("CDELT2  = %20.15f%*s\n", cdelt2, VALUE_PAD, ""));
            cards.push_back(card("CROTA2  = %20.15f%*s\n", crota, VALUE_PAD, ""));
        }
        const char *t1 = ctype1 ? ctype1 : "";
        const char *t2 = ctype2 ? ctype2 : "";
        cards.push_back(card("CTYPE1  = '%s'%*s\n", t1, TEXT_PAD - static_cast<int>(std::string(t1).size()), ""));
        cards.push_back(card("CTYPE2  = '%s'%*s\n", t2, TEXT_PAD - static_cast<int>(std::string(t2).size()), ""));
        cards.push_back(card("EPOCH   = %20.15f%*s\n", epoch, VALUE_PAD, ""));
        cards.push_back(card("EQUINOX = %20d%*s\n", equinox, VALUE_PAD, ""));

        // Every card starts in its own 80-byte slot: a card wider than its slot loses
        // its tail (line feed included) to the next card, as the stored header layout
        // has it; only the last card keeps all it wrote.
        std::string text;
        for (size_t i = 0; i < cards.size(); ++i) {
            if (i + 1 < cards.size() && cards[i].size() > static_cast<size_t>(CARD_SLOT))
                text.append(cards[i], 0, CARD_SLOT);
            else
                text.append(cards[i]);
        }

        std::fputs(text.c_str(), stdout);
        return wcsinit(text.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
