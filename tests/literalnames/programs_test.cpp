// The real programs on the shipped examples, given output names that the FITS library would read
// as its own syntax (filters, templates, URLs, memory files, standard output) and outputs that
// are devices, FIFOs, sockets or links. Every file is made under its literal name as a local
// file and nothing that is not a regular file is deleted or replaced: each case checks the
// message, the exit status, and the whole folder, which must hold what it held before plus
// exactly the files the run made.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "modulefixture.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using modulefixture::ends_with;
using modulefixture::folder_snapshot;
using modulefixture::is_fits_file;
using Snapshot = std::map<std::string, std::string>;
using tessel_test::RunResult;
using tessel_test::ScratchDir;
using tessel_test::write_file;

const std::string kExamples = std::string(TESSEL_SOURCE_DIR) + "/examples/";
const std::string kGood = "Time = <T> seconds\nexit code 0\n";

std::string report(const std::string &program, const char *message, const char *function)
{
    return program + " Error Message      " + message + ".\n" + program + " Error in Function  " + function +
           ".\nTime = <T> seconds\nexit code 64\n";
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The folder after a run is the folder before it with the new regular files `made` added (paths
// relative to it), and nothing else changed.
void expect_made(const std::string &dir, const Snapshot &before, const std::vector<std::string> &made)
{
    Snapshot after = folder_snapshot(dir);
    for (const std::string &name : made) {
        EXPECT_EQ(before.count(name), 0u) << name << " was there before the run";
        struct stat st {};
        EXPECT_TRUE(lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) << name << " is no new file";
        after.erase(name);
    }
    EXPECT_EQ(after, before);
}

// What a case puts under an output name before the run.
enum class Node { device, fifo, socket, link, dangling_link, device_link };
struct NodeCase {
    const char *name;
    Node node;
};
const NodeCase kNodes[] = {
    {"a character device (or a FIFO where mknod is not permitted)", Node::device},
    {"a FIFO", Node::fifo},
    {"a socket", Node::socket},
    {"a link to a regular file", Node::link},
    {"a dangling link", Node::dangling_link},
    {"a link to a device", Node::device_link},
};

// Makes `node` at dir/name, a link's target beside it (old.fits, nowhere.fits, dev); false when
// this system does not let the test make it.
bool make_node(const ScratchDir &dir, Node node, const std::string &name)
{
    const std::string path = dir.file(name);
    switch (node) {
    case Node::device: return !modulefixture::make_device_node(path).empty();
    case Node::fifo: return mkfifo(path.c_str(), 0666) == 0;
    case Node::socket: return modulefixture::make_socket_node(path);
    case Node::link: write_file(dir.file("old.fits"), "old\n"); return symlink("old.fits", path.c_str()) == 0;
    case Node::dangling_link: return symlink("nowhere.fits", path.c_str()) == 0;
    case Node::device_link:
        return !modulefixture::make_device_node(dir.file("dev")).empty() && symlink("dev", path.c_str()) == 0;
    }
    return false;
}

// A FIFO (or a device node that turned out to be one) held open for reading and writing, so that
// a program can open it for writing at once; read() takes what was written through it.
struct HeldFifo {
    int fd = -1;
    explicit HeldFifo(const std::string &path)
    {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    }
    ~HeldFifo()
    {
        if (fd >= 0) close(fd);
    }
    std::string read()
    {
        std::string text;
        char buf[4096];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        return text;
    }
};

// The flagstack example after its run: masks, FIF, geometry table and namelist, the tile table
// tiles.tbl, the association file tile_images.txt, the four tile images out/fs_Tile_00N_Image.fits
// and their list out/fs_Tiles_List; with a loopback listener and the folders "root:/127.0.0.1:PORT"
// that a remote URL to it names.
struct Example {
    ScratchDir dir;
    modulefixture::LoopbackListener listener;
    Example()
    {
        for (const char *f : {"fif.tbl", "geom.tbl", "flagstack.nl", "mask1.fits", "mask2.fits", "mask3.fits",
                              "mask4.fits", "mask5.fits"})
            fs::copy_file(kExamples + "flagstack/" + f, dir.file(f));
        fs::create_directories(dir.file("out"));
        fs::create_directories(dir.file(port("root:/127.0.0.1:PORT")));
        const auto r = run("tessel_flagstack", {"-n", "flagstack.nl", "-f", "fif.tbl", "-g", "geom.tbl", "-to",
                                                "tiles.tbl", "-ti", "tile_images.txt", "-o", "out/fs"});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    std::string port(const std::string &text) const
    {
        return replaced(text, "PORT", std::to_string(listener.port()));
    }
    RunResult run(const std::string &program, const std::vector<std::string> &args) const
    {
        RunResult r = tessel_test::run(tessel_test::program(program), args, dir.path());
        r.out = modulefixture::mask_times(r.out);
        return r;
    }
    // tessel_flagstack on the example with tile table t.tbl and association file t.txt, then `more`.
    RunResult stack(const std::vector<std::string> &more, const std::string &namelist = "flagstack.nl") const
    {
        std::vector<std::string> args = {"-n", namelist, "-f", "fif.tbl", "-g", "geom.tbl", "-to", "t.tbl", "-ti",
                                         "t.txt"};
        args.insert(args.end(), more.begin(), more.end());
        return run("tessel_flagstack", args);
    }
    RunResult merge(const std::vector<std::string> &more, const std::string &geom = "tiles.tbl") const
    {
        std::vector<std::string> args = {"-f", "fif.tbl", "-g", geom};
        args.insert(args.end(), more.begin(), more.end());
        return run("tessel_flagmerge", args);
    }
};

// The files a flagstack run of the example makes under multi-plane prefix `mp` and, when not
// empty, single-plane prefix `sp`: lists and four tile images each, besides t.tbl and t.txt
// (unless `text` says otherwise).
std::vector<std::string> stack_outputs(const std::string &mp, const std::string &sp,
                                       std::vector<std::string> text = {"t.tbl", "t.txt"})
{
    for (const std::string &p : {mp, sp}) {
        if (p.empty()) continue;
        text.push_back(p + "_Tiles_List");
        for (int t = 1; t <= 4; ++t) text.push_back(p + "_Tile_00" + std::to_string(t) + "_Image.fits");
    }
    return text;
}

// Every tile image that the tile table t.tbl (its OUTPUT_DIR followed by a row's name) and the
// list files name is a FITS file that the run made.
void expect_named_tiles(const Example &ex, const std::vector<std::string> &lists)
{
    std::ifstream tbl(ex.dir.file("t.tbl"));
    std::string line, outdir;
    int rows = 0;
    while (std::getline(tbl, line)) {
        const std::string key = "\\char OUTPUT_DIR = ";
        if (line.compare(0, key.size(), key) == 0) outdir = line.substr(key.size());
        if (line.empty() || line[0] == '\\' || line[0] == '|') continue;
        ++rows;
        EXPECT_TRUE(is_fits_file(ex.dir.file(outdir + line.substr(44)))) << line;
    }
    EXPECT_EQ(rows, 4);
    for (const std::string &list : lists) {
        std::ifstream in(ex.dir.file(list));
        int lines = 0;
        for (; std::getline(in, line); ++lines) EXPECT_TRUE(is_fits_file(ex.dir.file(line))) << list << ": " << line;
        EXPECT_EQ(lines, 4) << list;
    }
}

}  // namespace

TEST(LiteralNames, FlagmergeMakesItsImageUnderTheLiteralName)
{
    struct Case {
        const char *name;
        std::string out;  // -o, or IMAGE_OUT_FITS when `namelist`
        bool namelist;
        std::string made;  // the image made, relative to the folder; none when the name cannot be made
    } cases[] = {
        {"a filter behind the FIF", "fif.tbl[compress]", false, "fif.tbl[compress]"},
        {"an extension number behind the FIF", "fif.tbl[1]", false, "fif.tbl[1]"},
        {"a filter behind the tile table", "tiles.tbl[compress]", false, "tiles.tbl[compress]"},
        {"a filter behind a tile", "out/fs_Tile_001_Image.fits[compress]", false,
         "out/fs_Tile_001_Image.fits[compress]"},
        {"standard output by its name", "stdout", false, "stdout"},
        {"standard output as a dash", "-", false, "-"},
        {"a filter from the namelist", "fif.tbl[compress]", true, "fif.tbl[compress]"},
        {"a remote URL from the namelist, its folders there", "root://127.0.0.1:PORT/full.fits", true,
         "root:/127.0.0.1:PORT/full.fits"},
        // Names whose folders do not exist cannot be made, and nothing else is tried.
        {"a template behind the FIF", "fif.tbl(out/fs_Tile_001_Image.fits)", false, ""},
        {"a file URL", "file://fif.tbl", false, ""},
        {"a memory file", "mem://full.fits", false, ""},
        {"a memory file from the namelist", "mem://full.fits", true, ""},
        {"shared memory", "shmem://h1", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Example ex;
        const std::string out = ex.port(c.out), made = ex.port(c.made);
        std::vector<std::string> args = {"-o", out};
        if (c.namelist) {
            write_file(ex.dir.file("merge.nl"), "&TESSELFLAGMERGEIN\n  IMAGE_OUT_FITS = '" + out + "',\n&END\n");
            args = {"-n", "merge.nl"};
        }
        const Snapshot before = folder_snapshot(ex.dir.path());
        const auto segments = modulefixture::shared_memory_segments();
        const auto r = ex.merge(args);
        if (made.empty()) {
            EXPECT_EQ(r.status, 64);
            EXPECT_TRUE(ends_with(r.out, "Output: Error in creating output image [!" + out + "]\n" +
                                             report("tessel_flagmerge", "0x0011: FOPEN_FAILED", "0x001f: OUTPUT")))
                << r.out;
            expect_made(ex.dir.path(), before, {});
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(ends_with(r.out, "num pixs 60000\n" + kGood)) << r.out;
            expect_made(ex.dir.path(), before, {made});
            EXPECT_TRUE(is_fits_file(ex.dir.file(made)));
        }
        EXPECT_EQ(r.out.find("SIMPLE  ="), std::string::npos) << "an image on standard output";
        EXPECT_EQ(modulefixture::shared_memory_segments(), segments);
        EXPECT_FALSE(ex.listener.connected());
    }
}

TEST(LiteralNames, FlagmergeLeavesAnOutputThatIsNoRegularFile)
{
    for (const NodeCase &n : kNodes) {
        SCOPED_TRACE(n.name);
        Example ex;
        if (!make_node(ex.dir, n.node, "full.fits")) {
            std::printf("not run here: %s\n", n.name);
            continue;
        }
        const Snapshot before = folder_snapshot(ex.dir.path());
        const auto r = ex.merge({"-o", "full.fits"});
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(ends_with(r.out, "Error: output file full.fits is not a regular file\n" +
                                         report("tessel_flagmerge", "0x0019: INCRT_PARAMS",
                                                "0x0011: COMPUTE_RESULTS")))
            << r.out;
        EXPECT_EQ(r.out.find("fill up"), std::string::npos) << "a tile was read";
        EXPECT_EQ(folder_snapshot(ex.dir.path()), before);
    }
}

TEST(LiteralNames, FlagstackMakesTileImagesUnderTheLiteralNames)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string prefix_item;  // a PREFIX line for the namelist, or none
        std::string mp, sp;       // the prefixes whose files the run makes
    } cases[] = {
        {"a filter behind a mask", {"-o", "mask1.fits[compress]"}, "", "mask1.fits[compress]", ""},
        {"a template behind the geometry table", {"-o", "geom.tbl(mask1.fits)"}, "", "geom.tbl(mask1.fits)", ""},
        {"a filter in an output folder", {"-o", "out/y[compress]"}, "", "out/y[compress]", ""},
        {"a filter behind the FIF as the single-plane prefix", {"-o", "mp", "-sp", "fif.tbl[compress]"}, "", "mp",
         "fif.tbl[compress]"},
        {"a filter from the namelist", {}, "PREFIX = 'fif.tbl[compress]',", "fif.tbl[compress]", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Example ex;
        std::string namelist = "flagstack.nl";
        if (!c.prefix_item.empty()) {
            namelist = "stack.nl";
            write_file(ex.dir.file(namelist), replaced(tessel_test::read_file(ex.dir.file("flagstack.nl")),
                                                       "&TESSELFLAGSTACKIN\n",
                                                       "&TESSELFLAGSTACKIN\n  " + c.prefix_item + "\n"));
        }
        const Snapshot before = folder_snapshot(ex.dir.path());
        const auto r = ex.stack(c.args, namelist);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(ends_with(r.out, kGood)) << r.out;
        const std::vector<std::string> made = stack_outputs(c.mp, c.sp);
        expect_made(ex.dir.path(), before, made);
        for (const std::string &f : made)
            if (f.find("_Image.fits") != std::string::npos) {
                EXPECT_TRUE(is_fits_file(ex.dir.file(f))) << f;
            }
        std::vector<std::string> lists = {c.mp + "_Tiles_List"};
        if (!c.sp.empty()) lists.push_back(c.sp + "_Tiles_List");
        expect_named_tiles(ex, lists);
    }
}

TEST(LiteralNames, FlagstackLeavesATileImageThatIsNoRegularFile)
{
    struct Tile {
        const char *name;
        std::vector<std::string> args;
        std::string image;
    } tiles[] = {
        {"the first multi-plane tile", {"-o", "d"}, "d_Tile_001_Image.fits"},
        {"the third multi-plane tile", {"-o", "d"}, "d_Tile_003_Image.fits"},
        {"the first single-plane tile", {"-o", "mp", "-sp", "s"}, "s_Tile_001_Image.fits"},
    };
    for (const Tile &t : tiles)
        for (const NodeCase &n : kNodes) {
            SCOPED_TRACE(std::string(t.name) + " is " + n.name);
            Example ex;
            if (!make_node(ex.dir, n.node, t.image)) {
                std::printf("not run here: %s\n", n.name);
                continue;
            }
            const Snapshot before = folder_snapshot(ex.dir.path());
            const auto r = ex.stack(t.args);
            EXPECT_EQ(r.status, 64);
            EXPECT_TRUE(ends_with(r.out, "Error: output file " + t.image + " is not a regular file\n" +
                                             report("tessel_flagstack", "0x0019: INCRT_PARAMS",
                                                    "0x0011: COMPUTE_RESULTS")))
                << r.out;
            EXPECT_EQ(folder_snapshot(ex.dir.path()), before);
        }
}

TEST(LiteralNames, FlagstackWritesItsTextFilesThroughDevicesAndFifos)
{
    const std::string kTableHead = "|Tile_id|ImageX|ImageY| OffsetX | OffsetY |";
    const std::string kAssocHead = "Tessel-flagstacker Version 2.6\n";
    struct Case {
        const char *name;
        const Node *node;  // made at "node", or none
        std::vector<std::string> args;
        std::vector<std::string> text;     // text files made in the folder
        std::vector<std::string> through;  // what was written through the node or to standard output
    };
    const Node device = Node::device, fifo = Node::fifo;
    const Case cases[] = {
        {"the tile table through a character device", &device, {"-to", "node"}, {"t.txt"}, {}},
        {"the tile table through a FIFO", &fifo, {"-to", "node"}, {"t.txt"}, {kTableHead}},
        {"the association file through a FIFO", &fifo, {"-ti", "node"}, {"t.tbl"}, {kAssocHead}},
        {"both to standard output", nullptr, {"-to", "/dev/stdout", "-ti", "/dev/stdout"}, {},
         {kTableHead, kAssocHead}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Example ex;
        if (c.node && !make_node(ex.dir, *c.node, "node")) {
            std::printf("not run here: %s\n", c.name);
            continue;
        }
        HeldFifo held(ex.dir.file("node"));
        const Snapshot before = folder_snapshot(ex.dir.path());
        std::vector<std::string> args = {"-o", "mp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = ex.stack(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(ends_with(r.out, kGood)) << r.out;
        expect_made(ex.dir.path(), before, stack_outputs("mp", "", c.text));
        const std::string through = held.fd >= 0 ? held.read() : r.out;
        for (const std::string &text : c.through) EXPECT_NE(through.find(text), std::string::npos) << through;
    }
}

TEST(LiteralNames, OutputsAreComparedAsTheFilesOpened)
{
    // A text output is opened through links: a dangling one makes its target.
    struct Case {
        const char *name;
        std::string link, target;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"a dangling link to another output", "lnk", "t.txt", {"-to", "lnk"},
         "Error: output files lnk and t.txt are the same file"},
        {"a dangling link to another output, in a folder", "out/lnk", "../t.txt", {"-to", "out/lnk"},
         "Error: output files out/lnk and t.txt are the same file"},
        {"a link to an input", "lnk", "geom.tbl", {"-ti", "lnk"}, "Error: output file lnk is the input file geom.tbl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Example ex;
        ASSERT_EQ(symlink(c.target.c_str(), ex.dir.file(c.link).c_str()), 0);
        const Snapshot before = folder_snapshot(ex.dir.path());
        std::vector<std::string> args = {"-o", "mp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = ex.stack(args);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(ends_with(r.out, c.line + "\n" +
                                         report("tessel_flagstack", "0x0019: INCRT_PARAMS", "0x0011: COMPUTE_RESULTS")))
            << r.out;
        EXPECT_EQ(folder_snapshot(ex.dir.path()), before);
    }
}

TEST(LiteralNames, ModulesReadImagesByTheirOwnNames)
{
    // Names beginning with "~" are local names too, not home folders.
    Example ex;
    fs::create_directories(ex.dir.file("~"));
    fs::copy_file(ex.dir.file("out/fs_Tile_001_Image.fits"), ex.dir.file("~t1.fits"));
    fs::copy_file(ex.dir.file("out/fs_Tile_002_Image.fits"), ex.dir.file("~/tessel_literal_t2.fits"));
    write_file(ex.dir.file("tiles.lst"), "~t1.fits\n~/tessel_literal_t2.fits\n");
    fs::copy_file(ex.dir.file("mask1.fits"), ex.dir.file("~m1.fits"));
    fs::copy_file(ex.dir.file("mask2.fits"), ex.dir.file("~/m2.fits"));
    std::string geom = tessel_test::read_file(ex.dir.file("geom.tbl"));
    geom = replaced(replaced(geom, "mask1.fits", "~m1.fits  "), "mask2.fits", "~/m2.fits ");
    write_file(ex.dir.file("g2.tbl"), geom);

    Snapshot before = folder_snapshot(ex.dir.path());
    auto r = ex.merge({"-o", "full.fits"}, "tiles.lst");
    EXPECT_EQ(r.status, 0) << r.out;
    expect_made(ex.dir.path(), before, {"full.fits"});

    before = folder_snapshot(ex.dir.path());
    r = ex.run("tessel_flagstack", {"-n", "flagstack.nl", "-f", "fif.tbl", "-g", "g2.tbl", "-to", "t.tbl", "-ti",
                                    "t.txt", "-o", "mp"});
    EXPECT_EQ(r.status, 0) << r.out;
    expect_made(ex.dir.path(), before, stack_outputs("mp", ""));
}

namespace {

// The tools' examples: merged lists, dumps, list and clean list, the point-source file, and the
// holeflux example under hf/ with its namelist hf.nml (no calibration table); the folders that
// URL-like names lead to ("file:", "mem:", "shmem:", "root:/127.0.0.1:PORT"), and a loopback
// listener at PORT.
struct Tools {
    ScratchDir dir;
    modulefixture::LoopbackListener listener;
    Tools()
    {
        for (const char *f : {"merged.tbl", "merged2.tbl", "list.txt", "dump1.txt", "dump2.txt", "dump3.txt",
                              "clean.txt"})
            fs::copy_file(kExamples + "tools/" + f, dir.file(f));
        fs::copy_file(kExamples + "pstools/sources.tbl", dir.file("sources.tbl"));
        fs::create_directories(dir.file("hf"));
        for (const char *f : {"merged.tbl", "band1.fits", "band2.fits"})
            fs::copy_file(kExamples + "holeflux/" + f, dir.file(std::string("hf/") + f));
        write_file(dir.file("hf.nml"), "&hfin\n  byteswap = T\n/\n");
        for (const char *d : {"file:", "mem:", "shmem:"}) fs::create_directories(dir.file(d));
        fs::create_directories(dir.file(port("root:/127.0.0.1:PORT")));
    }
    std::string port(const std::string &text) const
    {
        return replaced(text, "PORT", std::to_string(listener.port()));
    }
    // Has holeflux write its calibration table to `calib` too.
    void calibrate(const std::string &calib) const
    {
        write_file(dir.file("hf.nml"), "&hfin\n  byteswap = T\n  calibr8 = T, calfnam = '" + calib + "'\n/\n");
    }
    // A run of `tool` that writes its output (holeflux: its band-filled file) to `out`.
    RunResult run(const std::string &tool, const std::string &out) const
    {
        std::vector<std::string> args;
        if (tool == "twincheck") args = {"merged.tbl", "merged2.tbl", "-o", out};
        if (tool == "pairsieve") args = {"list.txt", out};
        if (tool == "sigtune") args = {"-i", "sources.tbl", "-o", out, "-xs", "1.2", "-ys", "1.1", "-xb", "0", "-yb", "0"};
        if (tool == "skyalign") args = {"-i", "sources.tbl", "-o", out, "-x", "0.35", "-y", "-1.2"};
        if (tool == "holeflux") args = {"hf/merged.tbl", out, "hf/band1", "hf/band2", "-n", "hf.nml"};
        return tessel_test::run(tessel_test::program(tool), args, dir.path());
    }
};

const char *const kTools[] = {"twincheck", "pairsieve", "sigtune", "skyalign", "holeflux"};

}  // namespace

TEST(LiteralNames, ToolsMakeOutputsUnderTheLiteralNames)
{
    const char *const forms[] = {"x.tbl[compress]", "x.tbl[1]",   "x.tbl(merged.tbl)",
                                 "file://x.tbl",    "mem://x.tbl", "shmem://h1",
                                 "root://127.0.0.1:PORT/x.tbl", "stdout", "-"};
    for (const char *tool : kTools)
        for (const char *form : forms) {
            SCOPED_TRACE(std::string(tool) + " writing " + form);
            Tools t;
            const std::string out = t.port(form);
            const Snapshot before = folder_snapshot(t.dir.path());
            const auto segments = modulefixture::shared_memory_segments();
            const auto r = t.run(tool, out);
            EXPECT_EQ(r.status, 0) << r.out;
            expect_made(t.dir.path(), before, {fs::path(out).lexically_normal().string()});
            EXPECT_EQ(modulefixture::shared_memory_segments(), segments);
            EXPECT_FALSE(t.listener.connected());
        }
}

TEST(LiteralNames, ToolsWriteThroughDevicesAndFifos)
{
    for (const char *tool : kTools)
        for (const Node node : {Node::device, Node::fifo}) {
            SCOPED_TRACE(std::string(tool) + (node == Node::device ? " through a device" : " through a FIFO"));
            Tools t;
            if (!make_node(t.dir, node, "node")) {
                std::printf("not run here: %s\n", tool);
                continue;
            }
            HeldFifo held(t.dir.file("node"));
            const Snapshot before = folder_snapshot(t.dir.path());
            const auto r = t.run(tool, "node");
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(folder_snapshot(t.dir.path()), before);
            if (held.fd >= 0) {
                EXPECT_FALSE(held.read().empty());
            }
        }

    // Standard output that is a pipe takes several outputs of one run, as /dev/null does: writing
    // through it replaces nothing.
    {
        SCOPED_TRACE("pairsieve's histograms and quadrants");
        Tools t;
        const Snapshot before = folder_snapshot(t.dir.path());
        const auto r = tessel_test::run(tessel_test::program("pairsieve"),
                                        {"list.txt", "v.tbl", "clean.txt", "/dev/stdout", "/dev/stdout"},
                                        t.dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        expect_made(t.dir.path(), before, {"v.tbl"});
        EXPECT_NE(r.out.find("\\ No. of events for bands  1, 2:"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\\ 4-quadrant position discrepancy statistics:"), std::string::npos) << r.out;
    }
    {
        SCOPED_TRACE("holeflux's band-filled file and calibration table");
        Tools t;
        t.calibrate("/dev/stdout");
        const Snapshot before = folder_snapshot(t.dir.path());
        const auto r = t.run("holeflux", "/dev/stdout");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(folder_snapshot(t.dir.path()), before);
        EXPECT_NE(r.out.find("\\\\ input merged-source file: hf/merged.tbl"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("| IDNum|Band| srcid |    flux    |"), std::string::npos) << r.out;
    }
}
