// Image access without a FITS library: the file as 4-byte records, the header
// scan for the few keywords the photometry needs, and the pixel fetch.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "holeflux.h"
#include "toolrec.h"

namespace holeflux {

using namespace toolrec;

// ---- RecordFile ----------------------------------------------------------------------

RecordFile::~RecordFile() { release(); }

RecordFile::RecordFile(RecordFile &&other) noexcept
    : data_(other.data_), size_(other.size_), name_(std::move(other.name_))
{
    // Both objects now hold the same address. The source must forget it, or its destructor would
    // unmap the pages this object still reads.
    other.data_ = nullptr;
    other.size_ = 0;
}

RecordFile &RecordFile::operator=(RecordFile &&other) noexcept
{
    // Without this test, assigning an object to itself would unmap its file in release() and then
    // keep nothing.
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        name_ = std::move(other.name_);
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void RecordFile::release()
{
    // data_ stays null for an empty or unopened file, so there is nothing to unmap. Resetting both
    // fields makes a second call harmless.
    if (data_) ::munmap(const_cast<unsigned char *>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

bool RecordFile::open(const std::string &name)
{
    // The earlier mapping goes first, so a failed open leaves an object with zero records that
    // already carries the new name for messages.
    release();
    name_ = std::string(trimmed(name));
    int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // mmap refuses a length of 0, so an empty regular file counts as opened, with no mapping and
    // no records.
    if (ok && st.st_size > 0) {
        void *p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            ok = false;
        } else {
            data_ = static_cast<const unsigned char *>(p);
            size_ = static_cast<std::size_t>(st.st_size);
        }
    }
    ::close(fd);
    // The mapping outlives the closed descriptor, so the object has no descriptor to keep.
    return ok;
}

bool RecordFile::record(std::int64_t r, std::uint32_t &word) const
{
    // records() counts whole records only: in a file of 10 bytes records 1 and 2 can be read, and
    // the last 2 bytes are out of reach.
    if (r < 1 || r > records()) return false;
    std::memcpy(&word, data_ + static_cast<std::size_t>(r - 1) * 4, 4);
    return true;
}

const unsigned char *RecordFile::view(std::int64_t r, std::int64_t n) const
{
    // n is compared with records() first, so the subtraction cannot go below zero, and r + n,
    // which might overflow, is never formed. With 100 records and n = 20, the last r accepted is
    // 81.
    if (r < 1 || n < 1 || n > records() || r > records() - n + 1) return nullptr;
    return data_ + static_cast<std::size_t>(r - 1) * 4;
}

// ---- Header scan -----------------------------------------------------------------------

namespace {

// The order must match kNeverFound, which is indexed by these values; kMarks, being last, is their
// count.
enum Mark { mBITPIX, mNAXIS1, mNAXIS2, mEND, mCDELT1, mCDELT2, mINSTRUME, mCHNLNUM, kMarks };

const char *const kNeverFound[kMarks] = {
    "      Never found BITPIX",   "      Never found NAXIS1", "      Never found NAXIS2",
    "      Never found END",      "      Never found CDELT1", "      Never found CDELT2",
    "      Never found INSTRUME", "      Never found CHNLNUM",
};

bool begins(const std::string &card, const char *key) { return card.compare(0, std::strlen(key), key) == 0; }

// Card k: the 80 characters of records 20(k - 1) + 1 to 20k.
bool readcard(const RecordFile &unit, std::int64_t k, std::string &card)
{
    // Card 2 starts at record 21 and ends at record 40, that is bytes 81 to 160.
    std::int64_t first = 20 * (k - 1) + 1;
    if (first + 19 > unit.records()) return false;
    card.resize(80);
    for (int j = 0; j < 20; ++j) {
        std::uint32_t w;
        if (!unit.record(first + j, w)) return false;
        // Both copies, here and in record(), keep the bytes in file order, so the text comes out
        // right on any machine and byteswap plays no part in the header.
        std::memcpy(&card[static_cast<std::size_t>(4 * j)], &w, 4);
    }
    return true;
}

// The value of a card: free-form from columns 10 to 30.
template <class T>
bool cardvalue(const std::string &card, T &v)
{
    // Offset 9 is column 10, just past the "=" of a FITS card. readcard makes each card 80
    // characters long, so substr stays in range.
    return ffread(std::string_view(card).substr(9, 21), {v}) == RecStatus::ok;
}

[[noreturn]] void valueerror(const char *text, int i, const std::string &card)
{
    message(text, i);
    message("      The header line is:");
    message(card);
    stop(kStatusError);
}

}  // namespace

void gethdr(fitsdata &fd, int i)
{
    bool mark[kMarks] = {};
    std::int64_t counter = 0;  // records read
    int bitpix = 0, channel = 0, kind = 0;
    std::int64_t naxis1 = 0, naxis2 = 0;
    float cdelt1 = 0.0f, cdelt2 = 0.0f;
    std::string card;
    const RecordFile &unit = fd.unit[i];
    for (std::int64_t k = 1;; ++k) {
        // The loop is left normally only when all eight marks are set, in whatever order the cards
        // come. If the whole cards run out first, the messages name each mark still unset.
        if (!readcard(unit, k, card)) {
            message("ERROR reading header of image file no.", i);
            for (int m = 0; m < kMarks; ++m)
                if (!mark[m]) message(kNeverFound[m]);
            stop(kStatusError);
        }
        counter += 20;
        if (begins(card, "BITPIX")) {
            if (!cardvalue(card, bitpix)) valueerror("ERROR reading BITPIX in image file no.", i, card);
            if (bitpix != -32) {
                message("ERROR: wrong BITPIX in image file no.", i);
                message("       need -32; got ", bitpix);
                stop(kStatusError);
            }
            mark[mBITPIX] = true;
        } else if (begins(card, "NAXIS1")) {
            int v = 0;
            if (!cardvalue(card, v)) valueerror("ERROR reading NAXIS1 in image file no.", i, card);
            naxis1 = v;
            mark[mNAXIS1] = true;
        } else if (begins(card, "NAXIS2")) {
            int v = 0;
            if (!cardvalue(card, v)) valueerror("ERROR reading NAXIS2 in image file no.", i, card);
            naxis2 = v;
            mark[mNAXIS2] = true;
        } else if (begins(card, "CDELT1")) {
            if (!cardvalue(card, cdelt1)) valueerror("ERROR reading CDELT1 in image file no.", i, card);
            // The sign only tells which way the axis runs; area and scale need the size of the
            // step.
            cdelt1 = std::fabs(cdelt1);
            mark[mCDELT1] = true;
        } else if (begins(card, "CDELT2")) {
            if (!cardvalue(card, cdelt2)) valueerror("ERROR reading CDELT2 in image file no.", i, card);
            cdelt2 = std::fabs(cdelt2);
            mark[mCDELT2] = true;
        } else if (begins(card, "INSTRUME")) {
            if (card.find("ZORB") != std::string::npos) {
                kind = 1;
            } else if (card.find("QUIL") != std::string::npos) {
                kind = 2;
            } else {
                message("ERROR: wrong INSTRUME in image file no.", i);
                message("       need ZORB or QUIL; got:");
                message(trimmed(card));
                stop(kStatusError);
            }
            mark[mINSTRUME] = true;
        } else if (begins(card, "CHNLNUM")) {
            if (!cardvalue(card, channel)) valueerror("ERROR reading CHNLNUM in image file no.", i, card);
            mark[mCHNLNUM] = true;
        } else if (begins(card, "END     ")) {
            // The trailing blanks keep a longer keyword that merely starts with END from matching.
            mark[mEND] = true;
        }
        bool all = true;
        for (bool m : mark) all = all && m;
        if (all) break;
    }
    fd.naxis1[i] = naxis1;
    fd.naxis2[i] = naxis2;
    // Rounds up to whole FITS blocks of 2880 bytes, 720 records or 36 cards, because pixels start
    // on a block boundary. 36 cards give 720 and stay 720; 37 cards give 740 and become 1440.
    fd.nhdr[i] = (counter + 719) / 720 * 720;
    // kind is 1 or 2 here, since the INSTRUME mark is set only after one of them was chosen.
    if (kind == 1) {
        if (channel < 1 || channel > 4) {
            message("ERROR: wrong CHNLNUM for INSTRUME in image file no.", i);
            message("       need 1-4; got:", channel);
            stop(kStatusError);
        }
        fd.band[i] = channel;
    } else {
        if (channel < 1 || channel > 3) {
            message("ERROR: wrong CHNLNUM for INSTRUME in image file no.", i);
            message("       need 1-3; got:", channel);
            stop(kStatusError);
        }
        // Channels 1 to 3 become bands 5 to 7, following the four bands of the other kind, so band
        // numbers stay within the arrays.
        fd.band[i] = channel + 4;
    }
    // The pixel size comes from both increments: either one 0 gives no pixel area, and both a
    // radius divided by 0.
    for (const auto &[key, cdelt] : {std::pair<const char *, float>{"CDELT1", cdelt1}, {"CDELT2", cdelt2}}) {
        if (cdelt == 0.0f) {
            message("ERROR: ", key, " = 0 in image file no.", i, ": ", unit.name());
            message("       an image without a pixel size cannot be measured");
            stop(kStatusError);
        }
    }
    // From here the index is the band number, not the image ordinal used for the sizes above.
    int b = fd.band[i];
    // Square degrees to steradians, times 10^12, in single precision.
    fd.pixarea[b] = 304617408.0f * cdelt1 * cdelt2;
    // The mean of the two steps in arcseconds: half the sum times 3600. Two steps of 0.001 degrees
    // give 3.6.
    fd.pixscale[b] = (cdelt1 + cdelt2) * 1800.0f;
}

// ---- Pixel fetch ---------------------------------------------------------------------------

float pixel(std::int64_t x, std::int64_t y, std::int64_t nrows, std::int64_t ncols, std::int64_t nhdr,
            const RecordFile &unit, int &bad, bool byteswap)
{
    // Must come before the record number is formed: a column past ncols would otherwise fetch a
    // pixel of the next row.
    if (x < 1 || y < 1 || x > ncols || y > nrows) {
        bad = 1;
        return kBadPixel;
    }
    // Rows follow each other without gaps after the header: with ncols = 100 and nhdr = 720, pixel
    // (3, 2) is record 823.
    std::int64_t r = x + (y - 1) * ncols + nhdr;
    std::uint32_t word;
    if (!unit.record(r, word))
        fault("image file ", unit.name(), " ends before pixel record", r, "(shorter than its header says)");
    // The swap has to precede the NaN test, which looks for the exponent bits in their machine
    // position.
    if (byteswap) swapem(word);
    if (iznan(word)) {
        bad = 1;
        return kBadPixel;
    }
    bad = 0;
    float v;
    std::memcpy(&v, &word, 4);
    return v;
}

const unsigned char *pixrow(std::int64_t x1, std::int64_t x2, std::int64_t y, std::int64_t ncols, std::int64_t nhdr,
                            const RecordFile &unit)
{
    // Pixels of one row are consecutive records, so one range covers them: with ncols = 100 and
    // nhdr = 720, columns 3 to 5 of row 2 are records 823 to 825.
    return unit.view(x1 + (y - 1) * ncols + nhdr, x2 - x1 + 1);
}

}  // namespace holeflux
