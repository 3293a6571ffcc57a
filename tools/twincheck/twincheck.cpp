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
using mrec::Item;

namespace {

const char *const vsn = "1.52 A70515";

std::FILE *iunit = stdout;  // where the mismatch table goes

void say(const std::string &record) { mrec::put(stdout, record); }

[[noreturn]] void stop(int status)
{
    std::fflush(nullptr);
    std::exit(status);
}

[[noreturn]] void fail(const Outcome &o)
{
    for (const std::string &r : o.fail.records) say(r);
    stop(o.fail.status);
}

[[noreturn]] void fail(std::vector<std::string> records) { fail(Outcome::bad(std::move(records))); }

void usage()
{
    say(mrec::freeform({Item("TwinCheck: Compare Skyweaved Files  -  vsn "), Item(vsn)}));
    say(mrec::freeform({}));
    say(mrec::freeform({Item("usage:  twincheck skwnam1 skwnam2 <-a> <-o outfile>")}));
    say(mrec::freeform({}));
    say(mrec::freeform({Item("where skwnam1 and skwnam2 are the names of two skyweave")}));
    say(mrec::freeform({Item("output files generated from the same input detections;")}));
    say(mrec::freeform({Item("\"-a\", is optional; if given, then output information")}));
    say(mrec::freeform({Item("will include every mismatched srcid# in the first")}));
    say(mrec::freeform({Item("file; otherwise output information will be limited to")}));
    say(mrec::freeform({Item("the first mismatched srcid# for a given merged source")}));
    say(mrec::freeform({Item("in the first file; \"-o\" is optional and may be used to")}));
    say(mrec::freeform({Item("specify an output file, otherwise the information is")}));
    say(mrec::freeform({Item("written to the standard output device (stdout).")}));
    say(mrec::freeform({}));
    say(mrec::freeform({Item("Windows and Mac versions of this program have a limit of"), Item(100000)}));
    say(mrec::freeform({Item("sources; if necessary, contact Velmora/Dastrel for a larger version")}));
    say(mrec::freeform({Item("or if possible, use the Solaris or linux version.")}));
    say(mrec::freeform({}));
    stop(32);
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
    };
    static const merged::ScanTexts texts2 = {
        "ERROR: EOF in file #2 before NBands and Total_Merged_Number found",
        "ERROR reading NBands in skyweaved file #2 header",
        "ERROR reading no. sources in skyweaved file #2 header",
        "ERROR: never found Total_Merged_Number in file #2 header",
        "ERROR: never found NBands in file #2 header",
    };
    merged::ScanHooks hooks;
    if (fileno == 1) {
        hooks.on_nbands = [](int NB) {
            mrec::check(toolrec::writerec(iunit, "('\\ No. of Bands:',I3)", {NB}));
            return Outcome::good();
        };
        hooks.on_count = [](int n) {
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
            if (NB != nb1)
                return Outcome::bad({mrec::freeform({Item("ERROR: No. of Bands in file #2: "), Item(NB)}),
                                     mrec::freeform({Item("       No. of Bands in file #1: "), Item(nb1)}),
                                     mrec::freeform({Item("       The two files must have the same number of bands")})});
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
    if (!in.open(name)) fail({mrec::freeform({Item("ERROR: File not found: "), Item(name)})});
    std::string line;
    Outcome o = merged::scanhdr(in, fileno == 1 ? texts1 : texts2, hooks, t.NB, t.NSrc, line);
    if (!o.ok) fail(o);
    o = merged::loadids(t, in, line);
    if (!o.ok) fail(o);
}

const char *const kNameLine = "|  srcid  |NB|ND1| IDNum1 |ND2| IDNum2 |";
const char *const kTypeLine = "|   int   | i|int|   int  |int|   int  |";
const toolrec::FieldFormat kRowFmt("(I10,I3,I4,I9,I4,I9)");

void cmpids(const IdTable &t1, const IdTable &t2, bool idonly)
{
    merged::Finder finder(t2);
    int NB = t1.NB;
    int nmiss = 0;
    for (int m = 1; m <= t1.NSrc; ++m) {
        int b = 0;
        for (int k = 1; k <= NB; ++k)
            if (t1.id(k, m) > 0) {
                b = k;
                break;
            }
        if (b == 0) continue;
        int p = finder.findet(t1.id(b, m), m, b);
        if (p < 1)
            fail({mrec::freeform({Item("ERROR: detection in file #1 not found in file #2")}),
                  mrec::freeform({Item("       srcid = "), Item(t1.id(b, m))})});
        bool mismatch = false;
        for (int k = 1; k <= NB && !mismatch; ++k) {
            int a = t1.id(k, m), c = t2.id(k, p);
            mismatch = a != c && (a > 0 || c > 0);
        }
        if (!mismatch) continue;
        ++nmiss;
        int nd1 = 0, nd2 = 0;
        for (int k = 1; k <= NB; ++k) {
            nd1 += t1.id(k, m) > 0;
            nd2 += t2.id(k, p) > 0;
        }
        if (nmiss == 1) {
            mrec::put(iunit, kNameLine);
            mrec::put(iunit, kTypeLine);
        }
        for (int l = 1; l <= NB; ++l) {
            if (idonly ? l != b : t1.id(l, m) <= 0) continue;
            mrec::check(toolrec::writerec(iunit, kRowFmt, {t1.id(l, m), t1.bandnum[l - 1], nd1,
                                           t1.IDNum[m - 1], nd2, t2.IDNum[p - 1]}));
        }
    }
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
        Outcome o = mrec::filename_arg(argv[i + 1], names[i]);
        if (!o.ok) fail(o);
        if (!toolrec::file_exists(names[i]))
            fail({mrec::freeform({Item("ERROR: File not found: "), Item(names[i])})});
    }

    bool idonly = true;
    std::string outname;
    int narg = 2;
    while (narg < nargs) {
        ++narg;
        std::string opt = mrec::option_arg(argv[narg], 2);
        if (opt == "-a") {
            idonly = false;
        } else if (opt == "-o") {
            if (narg == nargs)
                fail({mrec::freeform({Item("ERROR: expected output file name after \"-o\"")})});
            ++narg;
            Outcome o = mrec::filename_arg(argv[narg], outname);
            if (!o.ok) fail(o);
            // An output that is one of the inputs would be emptied before it is read.
            for (const std::string &in : names)
                if (mrec::same_file(outname, in))
                    fail({mrec::freeform({Item("ERROR: output file is also an input file: "), Item(outname)})});
        } else {
            fail({mrec::freeform({Item("ERROR: unrecognized command-line spec: "), Item(opt)})});
        }
    }
    // The output is opened only once every argument is known to be sound.
    std::FILE *out = nullptr;
    if (!outname.empty()) {
        out = std::fopen(outname.c_str(), "w");
        if (!out) {
            say(mrec::freeform({Item("ERROR: cannot create output file: "), Item(outname)}));
            stop(2);
        }
        iunit = out;
    }

    mrec::check(toolrec::writerec(iunit, "('\\ Generated by twincheck vsn ',A11)", {vsn}));
    mrec::put(iunit, "\\ Comparing the following two Skyweave files:");
    for (const std::string &n : names) mrec::comment(iunit, n);

    static IdTable t1, t2;
    load(names[0], 1, t1, 0);
    load(names[1], 2, t2, t1.NB);
    for (int b = 0; b < t1.NB; ++b) {
        if (t1.bandnum[b] == t2.bandnum[b]) continue;
        std::vector<Item> l1{Item("Bands in file #1: ")}, l2{Item("Bands in file #2: ")};
        for (int k = 0; k < t1.NB; ++k) {
            l1.push_back(Item(t1.bandnum[k]));
            l2.push_back(Item(t2.bandnum[k]));
        }
        fail({mrec::freeform({Item("ERROR: the two skyweaved files contain different bands")}),
              mrec::freeform(l1), mrec::freeform(l2)});
    }
    cmpids(t1, t2, idonly);
    std::fflush(nullptr);
    if (out && (std::ferror(out) || std::fclose(out) != 0)) {
        say(mrec::freeform({Item("ERROR: cannot write output file: "), Item(outname)}));
        return 2;
    }
    return 0;
}
