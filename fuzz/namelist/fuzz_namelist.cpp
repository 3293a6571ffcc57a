// Arbitrary bytes as a namelist file, read by tessel_flagstack's namelist step; the same
// bytes as one namelist item.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "tessel_flagstack.h"
#include "tessel_namelist.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Verbose namelists print a line per run; the fuzzer's own report is on standard error.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("namelist", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0) return 0;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    QMV_Fnames fnames{};
    QMV_File_Lists lists{};
    QMV_Fits fits{};
    QMV_Constants constants{};
    Status status{};
    tessel_flagstack_init_const(&fnames, &lists, &fits, &constants, &status);
    char prog[] = "tessel_flagstack";
    char opt[] = "-n";
    char *argv[] = {prog, opt, path, nullptr};
    tessel_flagstack_parse_namelist(3, argv, &constants, &fnames, &status);

    std::string item(reinterpret_cast<const char *>(data), size);
    char param[TESSEL_NAMELIST_FIELD];
    char value[TESSEL_NAMELIST_FIELD];
    (void)tessel_parse_namelist_str(item.c_str(), param, value);
    return 0;
}
