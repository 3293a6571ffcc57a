// The modules' creation of FITS outputs: tessel_create_local makes the literal name as a local
// disk file and replaces only a regular file; a failed output is deleted only while its name
// still holds the very file that was made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fitsio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "modulefixture.h"
#include "tessel_files.h"
#include "testsupport.h"

namespace {

using modulefixture::folder_snapshot;
using tessel_test::ScratchDir;
using tessel_test::write_file;

// Gives the new file a small primary image and closes it; false when any call fails.
bool finish(fitsfile *f)
{
    int st = 0;
    long axes[2] = {2, 2};
    fits_create_img(f, BYTE_IMG, 2, axes, &st);
    fits_close_file(f, &st);
    return st == 0;
}

}  // namespace

TEST(MadeFiles, TheLiteralNameIsMadeAndOnlyARegularFileReplaced)
{
    struct Case {
        const char *name;
        std::string arg;   // the output name as a module forms it
        std::string disk;  // the name on disk
        const char *there;  // what stands at `disk` before: "", "file", "fifo", "device", "socket", "link", "dangling", "folder"
        bool made;
    } cases[] = {
        {"a new name", "!new.fits", "new.fits", "", true},
        {"an existing regular file, with the replace mark", "!old.fits", "old.fits", "file", true},
        {"an existing regular file, without it", "old.fits", "old.fits", "file", false},
        {"a FIFO", "!node", "node", "fifo", false},
        {"a device", "!node", "node", "device", false},
        {"a socket", "!node", "node", "socket", false},
        {"a link to a regular file", "!node", "node", "link", false},
        {"a dangling link", "!node", "node", "dangling", false},
        {"a folder", "!node", "node", "folder", false},
        {"a second replace mark", "!!bang.fits", "!bang.fits", "", true},
        {"a leading tilde", "!~home.fits", "~home.fits", "", true},
        {"blanks around the mark", "  !  blank.fits", "blank.fits", "", true},
        {"a filter", "!x.fits[compress]", "x.fits[compress]", "", true},
        {"a dash", "!-", "-", "", true},
        {"a URL in a folder that is there", "!file://x.fits", "file://x.fits", "", true},
        {"a URL whose folder is missing", "!mem://x.fits", "mem://x.fits", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(mkdir(dir.file("file:").c_str(), 0755), 0);
        write_file(dir.file("target.fits"), "target\n");
        const std::string disk = dir.file(c.disk), there = c.there;
        bool ready = true;
        if (there == "file") write_file(disk, "old\n");
        if (there == "fifo") ready = mkfifo(disk.c_str(), 0666) == 0;
        if (there == "device") ready = !modulefixture::make_device_node(disk).empty();
        if (there == "socket") ready = modulefixture::make_socket_node(disk);
        if (there == "link") ready = symlink("target.fits", disk.c_str()) == 0;
        if (there == "dangling") ready = symlink("nowhere.fits", disk.c_str()) == 0;
        if (there == "folder") ready = mkdir(disk.c_str(), 0755) == 0;
        if (!ready) {
            std::printf("not run here: %s\n", c.name);
            continue;
        }
        const auto before = folder_snapshot(dir.path());
        // The name is given relative to the scratch folder, as a run gives it.
        const std::string cwd = std::filesystem::current_path().string();
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        fitsfile *f = nullptr;
        TesselMadeFile made;
        int st = 0;
        tessel_create_local(&f, c.arg.c_str(), &made, &st);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        if (c.made) {
            ASSERT_EQ(st, 0);
            EXPECT_EQ(made.disk, c.disk);
            EXPECT_TRUE(finish(f));
            EXPECT_TRUE(modulefixture::is_fits_file(disk));
            EXPECT_EQ(std::filesystem::file_size(disk), 2u * 2880u);
            const std::string key = std::filesystem::path(c.disk).lexically_normal().string();
            auto after = folder_snapshot(dir.path());
            after.erase(key);
            auto rest = before;
            rest.erase(key);
            EXPECT_EQ(after, rest);
        } else {
            EXPECT_EQ(st, FILE_NOT_CREATED);
            EXPECT_EQ(folder_snapshot(dir.path()), before);
        }
    }
}

TEST(MadeFiles, AFailedOutputIsDeletedOnlyWhileItsNameHoldsIt)
{
    struct Case {
        const char *name;
        const char *instead;  // what is put in the made file's place before it is discarded, or ""
    } cases[] = {
        {"the file made", ""},
        {"a FIFO in its place", "fifo"},
        {"a device in its place", "device"},
        {"a link in its place", "link"},
        {"another regular file in its place", "file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string out = dir.file("out.fits"), instead = c.instead;
        fitsfile *f = nullptr;
        TesselMadeFile made;
        int st = 0;
        tessel_create_local(&f, ("!" + out).c_str(), &made, &st);
        ASSERT_EQ(st, 0);
        TesselOutputPtr owner(f, TesselDiscard{made});
        bool ready = true;
        if (!instead.empty()) {
            ASSERT_EQ(unlink(out.c_str()), 0);
        }
        if (instead == "fifo") ready = mkfifo(out.c_str(), 0666) == 0;
        if (instead == "device") ready = !modulefixture::make_device_node(out).empty();
        if (instead == "link") ready = symlink("out.fits.old", out.c_str()) == 0;
        if (instead == "file") write_file(out, "another\n");
        ASSERT_TRUE(ready);
        const auto before = folder_snapshot(dir.path());
        owner.reset();
        if (instead.empty()) {
            EXPECT_FALSE(tessel_test::file_exists(out));
        } else {
            EXPECT_EQ(folder_snapshot(dir.path()), before);
        }
        // After a close, the same holds for the file named by `made`.
        tessel_remove_made(made);
        if (!instead.empty()) {
            EXPECT_EQ(folder_snapshot(dir.path()), before);
        }
    }
}
