#include "mergedrec.h"

namespace mrec {

void put(std::FILE *f, std::string_view record)
{
    if ((!record.empty() && std::fwrite(record.data(), 1, record.size(), f) != record.size()) ||
        std::fputc('\n', f) == EOF)
        toolrec::fault("cannot write an output record");
}

void check(toolrec::RecStatus st)
{
    if (st != toolrec::RecStatus::ok) toolrec::fault("cannot write an output record");
}

bool findcol(std::string_view line, std::string_view name, toolrec::Span &span, std::vector<std::string> &records)
{
    toolrec::ColStatus st = toolrec::locatecol(line, name, span);
    if (st == toolrec::ColStatus::found) return true;
    records = {toolrec::fftext(toolrec::findcol_message(st, name)), toolrec::fftext(toolrec::trimmed(line))};
    return false;
}

std::string filename_arg(const char *arg)
{
    std::string name(toolrec::trimmed(arg ? arg : ""));
    if (toolrec::name_too_long(name)) {
        toolrec::message(toolrec::kNameTooLong, name);
        toolrec::stop(toolrec::kStatusError);
    }
    return name;
}

void comment(std::FILE *f, const std::string &text)
{
    // makefmt cannot hold a width of 0: an empty text gives the bare "\ ".
    if (text.empty()) {
        put(f, "\\ ");
        return;
    }
    std::string fmt;
    toolrec::makefmt(fmt, static_cast<int>(text.size()));
    check(toolrec::writerec(f, fmt, {text}));
}

}  // namespace mrec
