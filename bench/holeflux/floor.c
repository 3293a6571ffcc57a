/* The least a holeflux run must do: read each band image once and copy the merged
 * file line by line. usage: holeflux_floor MERGED OUT IMAGE... */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: holeflux_floor MERGED OUT IMAGE...\n");
        return 2;
    }
    unsigned long sum = 0;
    unsigned char *buf = NULL;
    size_t cap = 0;
    for (int i = 3; i < argc; ++i) {
        struct stat st;
        FILE *f = fopen(argv[i], "rb");
        if (!f || fstat(fileno(f), &st) != 0) {
            perror(argv[i]);
            return 1;
        }
        /* One buffer for all images, so only the first pays for fresh pages. */
        if ((size_t)st.st_size + 1 > cap) {
            free(buf);
            cap = (size_t)st.st_size + 1;
            buf = malloc(cap);
        }
        if (!buf || fread(buf, 1, (size_t)st.st_size, f) != (size_t)st.st_size) {
            perror(argv[i]);
            return 1;
        }
        for (long k = 0; k < st.st_size; k += 4096) sum += buf[k];
        fclose(f);
    }
    free(buf);
    FILE *in = fopen(argv[1], "r"), *out = fopen(argv[2], "w");
    if (!in || !out) {
        perror("holeflux_floor");
        return 1;
    }
    static char line[5002];
    while (fgets(line, sizeof line, in)) fputs(line, out);
    if (ferror(in) || fclose(out) != 0) {
        perror("holeflux_floor");
        return 1;
    }
    fclose(in);
    printf("%lu\n", sum);
    return 0;
}
