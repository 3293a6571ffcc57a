// Compares two outputs of tessel_flagstack byte for byte, allowing only the creation times to
// differ: the 24-character time of a FITS COMMENT card and the CreationDateTime line of the
// association file. Usage: flagstack_same FILE1 FILE2 (status 0 when the same, 1 otherwise).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool read_all(const char *path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// "Mon Dec 28 04:10:00 2026" as the local time text prints it.
bool is_time(const char *p)
{
    const char *shape = "Aaa Aaa 99 99:99:99 9999";
    for (int i = 0; i < 24; ++i) {
        const char s = shape[i], c = p[i];
        if (s == 'A' && !(c >= 'A' && c <= 'Z')) return false;
        if (s == 'a' && !(c >= 'a' && c <= 'z')) return false;
        if (s == '9' && !((c >= '0' && c <= '9') || (i == 8 && c == ' '))) return false;
        if ((s == ' ' || s == ':') && c != s) return false;
    }
    return true;
}

// True when byte `at` lies in a part of both texts that holds a creation time.
bool in_time(const std::string &a, const std::string &b, size_t at)
{
    // A FITS header card "COMMENT <time>".
    const size_t card = at - at % 80;
    if (card + 80 <= a.size() && a.compare(card, 8, "COMMENT ") == 0 && b.compare(card, 8, "COMMENT ") == 0 &&
        is_time(a.data() + card + 8) && is_time(b.data() + card + 8) && at >= card + 8 && at < card + 32)
        return true;
    // A text line "CreationDateTime = <time>".
    const size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    const char key[] = "CreationDateTime = ";
    const size_t n = std::strlen(key);
    return line + n + 24 <= a.size() && line + n + 24 <= b.size() && a.compare(line, n, key) == 0 &&
           b.compare(line, n, key) == 0 && at >= line + n && at < line + n + 24;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: flagstack_same FILE1 FILE2\n");
        return 2;
    }
    std::string a, b;
    if (!read_all(argv[1], a) || !read_all(argv[2], b)) {
        std::printf("%s or %s cannot be read\n", argv[1], argv[2]);
        return 1;
    }
    if (a.size() != b.size()) {
        std::printf("%s and %s differ in size\n", argv[1], argv[2]);
        return 1;
    }
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !in_time(a, b, i)) {
            std::printf("%s and %s differ at byte %zu\n", argv[1], argv[2], i + 1);
            return 1;
        }
    return 0;
}
