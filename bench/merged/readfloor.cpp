// The floor of a run: reads every named file line by line and does nothing else.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    char *buf = nullptr;
    size_t cap = 0;
    long lines = 0;
    for (int i = 1; i < argc; ++i) {
        std::FILE *f = std::fopen(argv[i], "rb");
        if (!f) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        while (getline(&buf, &cap, f) >= 0) ++lines;
        std::fclose(f);
    }
    std::free(buf);
    std::printf("%ld lines\n", lines);
    return 0;
}
