// twincheck: compares two merged-source files made from the same detections and
// lists the merged sources of the first that were not merged the same way in the second.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loadids.h"
#include "mergedrec.h"

using merged::IdTable;
using merged::LineFile;
using merged::Outcome;
using toolrec::fftext;
using toolrec::message;

namespace {

// Compares two merged-source tables and writes rows for the sources of the first whose detections
// are grouped differently in the second. main checks the arguments, picks the output stream, loads
// both files through load and compares their band lists before it calls cmpids. The order matters:
// load checks the second file's band count against the first, and cmpids uses one band ordinal for
// both tables. iunit is shared by the functions that write the table, so it must be set before the
// first line goes out. Errors end the run where they are found.
const char *const vsn = "1.52 A70515";

std::FILE *iunit = stdout;  // where the mismatch table goes

// The records of a failure the loader handed back, then the end of the run.
[[noreturn]] void fail(const Outcome &o)
{
    // These records go to stdout even when the table goes to a file.
    for (const std::string &r : o.fail.records) mrec::put(stdout, r);
    toolrec::stop(o.fail.status);
}

// An error message of one console record, then the end of the run with status 64.
template <class... T>
[[noreturn]] void error(const T &...items)
{
    message(items...);
    toolrec::stop(toolrec::kStatusError);
}

void usage()
{
    message("TwinCheck: Compare Skyweaved Files  -  vsn ", vsn);
    message();
    message("usage:  twincheck skwnam1 skwnam2 <-a> <-o outfile>");
    message();
    message("where skwnam1 and skwnam2 are the names of two skyweave");
    message("output files generated from the same input detections;");
    message("\"-a\", is optional; if given, then output information");
    message("will include every mismatched srcid# in the first");
    message("file; otherwise output information will be limited to");
    message("the first mismatched srcid# for a given merged source");
    message("in the first file; \"-o\" is optional and may be used to");
    message("specify an output file, otherwise the information is");
    message("written to the standard output device (stdout).");
    message();
    message("Windows and Mac versions of this program have a limit of", 100000);
    message("sources; if necessary, contact Velmora/Dastrel for a larger version");
    message("or if possible, use the Solaris or linux version.");
    message();
    toolrec::stop(toolrec::kStatusUsage);
}

// Loads merged-source file `name` as file #1 or #2 into t.
void load(const std::string &name, int fileno, IdTable &t, int nb1)
{
    static const merged::ScanTexts texts1 = {
        "ERROR: EOF in file #1 before NBands and Total_Merged_Number found",
        "ERROR reading NBands in skyweaved file #1 header",
        "ERROR reading no. sources in skyweaved file #1 header",
        "ERROR: never found Total_Merged_Number in file #1 header",
        "ERROR: never found NBands in file #1 header",
        "ERROR: negative no. sources in skyweaved file #1 header:",
    };
    static const merged::ScanTexts texts2 = {
        "ERROR: EOF in file #2 before NBands and Total_Merged_Number found",
        "ERROR reading NBands in skyweaved file #2 header",
        "ERROR reading no. sources in skyweaved file #2 header",
        "ERROR: never found Total_Merged_Number in file #2 header",
        "ERROR: never found NBands in file #2 header",
        "ERROR: negative no. sources in skyweaved file #2 header:",
    };
    merged::ScanHooks hooks;
    // The hooks are given the header's band and source counts. nb1 matters just for file #2; main
    // passes 0 for file #1.
    if (fileno == 1) {
        hooks.on_nbands = [](int NB) {
            mrec::check(toolrec::writerec(iunit, "('\\ No. of Bands:',I3)", {NB}));
            return Outcome::good();
        };
        hooks.on_count = [](int n) {
            // A count over the limit only draws a warning: the hook still returns good.
            if (n <= merged::kMaxSources)
                mrec::check(toolrec::writerec(iunit, "('\\ No. of Sources in File #1:',I7)", {n}));
            else
                mrec::check(toolrec::writerec(iunit, "('\\ WARNING: maximum no. of sources exceeded in File #1:',I8/'\\          "
                                     "only ',I6,' retained; contact Dastrel for support')",
                                     {n, merged::kMaxSources}));
            return Outcome::good();
        };
    } else {
        hooks.on_nbands = [nb1](int NB) {
            // cmpids walks both tables with one band count, so a difference is handed back as a
            // failure.
            if (NB != nb1)
                return Outcome::bad({fftext("ERROR: No. of Bands in file #2: ", NB),
                                     fftext("       No. of Bands in file #1: ", nb1),
                                     fftext("       The two files must have the same number of bands")});
            return Outcome::good();
        };
        hooks.on_count = [](int n) {
            if (n <= merged::kMaxSources)
                mrec::check(toolrec::writerec(iunit, "('\\ No. of Sources in File #2:',I7)", {n}));
            else
                mrec::check(toolrec::writerec(iunit, "('\\ WARNING: maximum no. of sources exceeded in File #2:',I8/'\\          "
                                     "only ',I6,' retained; contact Dastrel for support')",
                                     {n, merged::kMaxSources}));
            return Outcome::good();
        };
    }
    LineFile in;
    if (!in.open(name)) error(toolrec::kNotFoundError, name);
    std::string line;
    // line passes from scanhdr to loadids, which goes on with the same open file, so the two calls
    // must stay in this order.
    Outcome o = merged::scanhdr(in, fileno == 1 ? texts1 : texts2, hooks, t.NB, t.NSrc, line);
    if (!o.ok) fail(o);
    o = merged::loadids(t, in, line);
    if (!o.ok) fail(o);
}

const char *const kNameLine = "|  srcid  |NB|ND1| IDNum1 |ND2| IDNum2 |";
const char *const kTypeLine = "|   int   | i|int|   int  |int|   int  |";
// Each width covers a bar and its column in kNameLine, so the two must change together: "|  srcid
// " is 10 characters, hence I10.
const toolrec::FieldFormat kRowFmt("(I10,I3,I4,I9,I4,I9)");

void cmpids(const IdTable &t1, const IdTable &t2, bool idonly)
{
    // Built on t2, so findet answers with a position in the second file.
    merged::Finder finder(t2);
    int NB = t1.NB;
    int nmiss = 0;
    for (int m = 1; m <= t1.NSrc; ++m) {
        int b = 0;
        // The first detection of the source is enough to find its counterpart. b also picks the
        // one row written when idonly is set.
        for (int k = 1; k <= NB; ++k)
            if (t1.id(k, m) > 0) {
                b = k;
                break;
            }
        if (b == 0) continue;
        int p = finder.findet(t1.id(b, m), m, b);
        if (p < 1) {
            message("ERROR: detection in file #1 not found in file #2");
            error("       srcid = ", t1.id(b, m));
        }
        bool mismatch = false;
        for (int k = 1; k <= NB && !mismatch; ++k) {
            int a = t1.id(k, m), c = t2.id(k, p);
            // An id of zero or less means no detection, so two such values agree even when they
            // differ: 0 against -9 is no mismatch, 0 against 5 is one.
            mismatch = a != c && (a > 0 || c > 0);
        }
        if (!mismatch) continue;
        ++nmiss;
        int nd1 = 0, nd2 = 0;
        for (int k = 1; k <= NB; ++k) {
            nd1 += t1.id(k, m) > 0;
            nd2 += t2.id(k, p) > 0;
        }
        // The header waits for the first mismatch, because the case without one writes an extra
        // line ahead of its header.
        if (nmiss == 1) {
            mrec::put(iunit, kNameLine);
            mrec::put(iunit, kTypeLine);
        }
        for (int l = 1; l <= NB; ++l) {
            // With idonly one row is written, for band b; otherwise one for each detection of
            // source m, including those that agree. Ids 12, 0, 7 give one row or two.
            if (idonly ? l != b : t1.id(l, m) <= 0) continue;
            mrec::check(toolrec::writerec(iunit, kRowFmt, {t1.id(l, m), t1.bandnum[l - 1], nd1,
                                           t1.IDNum[m - 1], nd2, t2.IDNum[p - 1]}));
        }
    }
    // Without a mismatch the table still gets its header and one row, filled with the -9 that the
    // first line declares as blank.
    if (nmiss == 0) {
        const int nullcode = -9;
        mrec::put(iunit, "\\INT Blank = -9");
        mrec::put(iunit, kNameLine);
        mrec::put(iunit, kTypeLine);
        mrec::check(toolrec::writerec(iunit, kRowFmt, {nullcode, nullcode, nullcode, nullcode,
                                       nullcode, nullcode}));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int nargs = argc - 1;
    if (nargs < 2) usage();

    std::string names[2];
    for (int i = 0; i < 2; ++i) {
        names[i] = mrec::filename_arg(argv[i + 1]);
        toolrec::require_file(names[i]);
    }

    bool idonly = true;
    std::string outname;
    // Index of the last argument used, counted as in argv. For "a b -o out" nargs is 4: the loop
    // steps to 3 for "-o", then to 4 for the name.
    int narg = 2;
    while (narg < nargs) {
        ++narg;
        std::string opt = toolrec::getarg(argc, argv, narg, 2);
        if (opt == "-a") {
            idonly = false;
        } else if (opt == "-o") {
            // Without this test the step below would move past the last argument.
            if (narg == nargs)
                error("ERROR: expected output file name after \"-o\"");
            ++narg;
            outname = mrec::filename_arg(argv[narg]);
            // An output that is one of the inputs would be emptied before it is read.
            if (toolrec::output_is_input(outname, {names[0], names[1]})) error(toolrec::kOutputIsInput, outname);
        } else {
            error("ERROR: unrecognized command-line spec: ", opt);
        }
    }
    // The output is opened only once every argument is known to be sound.
    std::FILE *out = nullptr;
    if (!outname.empty()) {
        out = std::fopen(outname.c_str(), "w");
        if (!out) {
            message("ERROR: cannot create output file: ", outname);
            toolrec::stop(toolrec::kStatusFault);
        }
        iunit = out;
    }

    // The text of vsn is 11 characters long, which is the width given by A11.
    mrec::check(toolrec::writerec(iunit, "('\\ Generated by twincheck vsn ',A11)", {vsn}));
    mrec::put(iunit, "\\ Comparing the following two Skyweave files:");
    for (const std::string &n : names) mrec::comment(iunit, n);

    static IdTable t1, t2;
    load(names[0], 1, t1, 0);
    load(names[1], 2, t2, t1.NB);
    // load has made sure the counts agree, so t1.NB bounds both lists. Order counts too: bands 1,
    // 2 against 2, 1 are refused.
    for (int b = 0; b < t1.NB; ++b) {
        if (t1.bandnum[b] == t2.bandnum[b]) continue;
        toolrec::FreeForm l1, l2;
        l1 << "Bands in file #1: ";
        l2 << "Bands in file #2: ";
        for (int k = 0; k < t1.NB; ++k) {
            l1 << t1.bandnum[k];
            l2 << t2.bandnum[k];
        }
        message("ERROR: the two skyweaved files contain different bands");
        mrec::put(stdout, l1.text());
        mrec::put(stdout, l2.text());
        toolrec::stop(toolrec::kStatusError);
    }
    cmpids(t1, t2, idonly);
    // A failed write may show up only when the buffer is flushed, so success is judged here,
    // before the final status. When the table went to stdout, out is null and the test is skipped.
    if (out && (std::fflush(out) != 0 || std::ferror(out) || std::fclose(out) != 0)) {
        message("ERROR: cannot write output file: ", outname);
        toolrec::stop(toolrec::kStatusFault);
    }
    toolrec::stop(toolrec::kStatusOk);
}
