// Tile table header and the small name helpers of the text outputs.
#include <cstring>
#include <string>
#include <vector>

#include "tbl.h"
#include "tessel_flagstack.h"

namespace {

// Header bar lines; their last bar stands at kLastBar, the filename column begins at kNameStart.
const char kNameLine[] =
    "|Tile_id|ImageX|ImageY| OffsetX | OffsetY |                              filename                                  |\n";
const char kTypeLine[] =
    "| int   | int  |  int |   int   |    int  |                                char                                    |\n";
constexpr size_t kLastBar = 115;
constexpr size_t kNameStart = 44;
constexpr int kOutputsRefused = 0x110019;

// Writes a bar line with its last bar moved `extra` positions right (blanks in front of it).
void put_bar_line(FILE *tbl, const char *line, size_t extra)
{
    fwrite(line, 1, kLastBar, tbl);
    for (size_t i = 0; i < extra; ++i) fputc(' ', tbl);
    fputs("|\n", tbl);
}

}  // namespace

void tile_output_dir(const char *prefix, char *outdir)
{
    const char *slash = std::strrchr(prefix, '/');
    const char *back = std::strrchr(prefix, '\\');
    const char *last = slash > back ? slash : back;
    size_t n = last ? static_cast<size_t>(last - prefix) + 1 : 0;
    std::memcpy(outdir, prefix, n);  // n <= strlen(prefix) < QMV_TEXT
    outdir[n] = '\0';
}

const char *tile_base_name(const char *fits_out)
{
    if (const char *p = std::strrchr(fits_out, '/')) return p + 1;
    if (const char *p = std::strrchr(fits_out, '\\')) return p + 1;
    return fits_out[0] == '!' ? fits_out + 1 : fits_out;
}

void write_tiltbl_hdr(FILE *tbl, QMV_Fnames *fnames, QMV_Constants *constants, Status *status,
                      const char *outdir, size_t name_len)
{
    if (status->I_status != 0) return;
    FILE *fif = std::fopen(fnames->CP_Fname_FIF_In, "r");
    if (!fif) {
        std::printf("Error in opening FIF Input Table File %s\n", fnames->CP_Fname_FIF_In);
        status->I_status = 0x110011;
        return;
    }
    // Keyword and comment lines are copied as the table reader holds them: a longer line is cut
    // to its first TBL_LINE_MAX bytes, and a line that never ends stops the copy.
    int c;
    bool at_start = true, copying = false;
    long long held = 0;  // bytes of the current line read so far
    int ended = TBL_OK;
    while ((c = std::fgetc(fif)) != EOF) {
        if (at_start) copying = c == '\\';
        at_start = c == '\n';
        if (!at_start && held == TBL_LINE_MAX) {
            ended = tbl_skip_line(fif, held + 1);
            if (ended != TBL_OK) break;
            c = '\n';
            at_start = true;
        }
        held = at_start ? 0 : held + 1;
        if (copying) fputc(c, tbl);
    }
    if (copying && !at_start) fputc('\n', tbl);  // a last backslash line without its line feed
    const bool unread = ended == TBL_ENDLESS || ended == TBL_RDERR || std::ferror(fif);
    std::fclose(fif);
    if (unread) {
        std::printf("Error in reading FIF Input Table File %s: %s\n", fnames->CP_Fname_FIF_In,
                    ended == TBL_ENDLESS ? TBL_ENDLESS_TEXT : "read error");
        status->I_status = 0x110012;
        return;
    }

    if (outdir[0] != '\0') std::fprintf(tbl, "\\char OUTPUT_DIR = %s\n", outdir);
    std::fprintf(tbl, "\\int NumTiles = %d\n", constants->Num_Tiles);
    size_t last_bar = kLastBar;
    if (name_len > 0 && kNameStart + name_len - 1 > last_bar) last_bar = kNameStart + name_len - 1;
    put_bar_line(tbl, kNameLine, last_bar - kLastBar);
    put_bar_line(tbl, kTypeLine, last_bar - kLastBar);
}

bool tessel_flagstack_check_outputs(const QMV_Fnames *fnames, const QMV_Constants *c, const QMV_File_Lists *lists,
                                    const char *has_images, const char *mp_list, const char *sp_list,
                                    bool (*tile_name)(char *out, const char *prefix, int n), Status *status)
{
    const std::vector<std::string> inputs = tessel_run_inputs(fnames->CP_Fname_Namelist, fnames->CP_Fname_FIF_In,
                                                              fnames->CP_Fname_Geom_In, lists->Images,
                                                              lists->Num_Images);

    // In the order they are written; the text files are opened by their names as given.
    std::vector<std::string> text = {fnames->CP_Fname_Tile_Tbl, fnames->CP_Fname_Tile_Img, mp_list};
    if (c->SP == 1) text.emplace_back(sp_list);
    std::vector<std::string> images;
    char name[QMV_TEXT];
    for (int t = 0; t < c->Num_Tiles; ++t) {
        if (!has_images[t]) continue;
        if (c->MP != 0 && tile_name(name, c->Prefix, t + 1)) images.push_back(tessel_fits_disk_name(name));
        if (c->SP == 1 && tile_name(name, c->SP_Prefix, t + 1)) images.push_back(tessel_fits_disk_name(name));
    }
    return tessel_check_outputs(inputs, text, images, kOutputsRefused, &status->I_status);
}
