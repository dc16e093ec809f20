// The files layer on a real temporary tree: drive mapping, names found
// regardless of case, Windows-like search, remove and rename, text
// streams, free space, times and the current directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "platform/base/base.h"
#include "platform/files/files.h"
#include "tests/testlib/testlib.h"

namespace {

// Drive D is the temporary directory; C is "/".
class Files : public ::testing::Test {
protected:
    // Overwrite flag 1 replaces any KSDRIVES already in the environment, so C is "/" and D is this
    // test's temporary tree. Clearing faults here means an injection armed but not fired by an
    // earlier test cannot fire in this one.
    void SetUp() override {
        setenv("KSDRIVES", ("C=/,D=" + tmp_.path()).c_str(), 1);
        sys_fault_clear();
    }
    // KSDRIVES is process-wide, so it is unset to keep this mapping out of later tests in the same
    // binary; faults are cleared for the same reason.
    void TearDown() override {
        unsetenv("KSDRIVES");
        sys_fault_clear();
    }
    // A failure comes back as the result text in angle brackets, so it never compares equal to a
    // real path; for example "" gives "<bad argument>".
    std::string host(const char* path) {
        char out[FILES_HOST_MAX];
        int rc = files_host_path(path, out, sizeof out);
        return rc == FL_OK ? out : "<" + std::string(files_result_text(rc)) + ">";
    }
    // Names come back in the order the find calls report them, with attributes at the same indexes
    // when attrs is given. attrs is only appended to, never cleared. A failing first call returns
    // an empty list and leaves nothing to close.
    std::vector<std::string> search(const char* pattern, std::vector<uint32_t>* attrs = nullptr) {
        std::vector<std::string> names;
        files_search* s;
        files_entry e;
        if (files_find_first(pattern, &s, &e) != FL_OK) return names;
        do {
            names.push_back(e.name);
            if (attrs) attrs->push_back(e.attributes);
        } while (files_find_next(s, &e) == FL_OK);
        files_find_close(s);
        return names;
    }
    kstest::TempDir tmp_;
};

TEST_F(Files, DrivesMapToHostDirectories) {
    EXPECT_EQ(host("D:\\a\\b.txt"), tmp_ / "a/b.txt");
    EXPECT_EQ(host("d:/a/b.txt"), tmp_ / "a/b.txt");
    EXPECT_EQ(host("C:\\etc"), "/etc");
    EXPECT_EQ(host("Q:\\x"), "/x");  // a letter not listed is "/"
    EXPECT_EQ(host("D:"), tmp_.path());
    EXPECT_EQ(host("rel\\x"), "rel/x");
    // "." and ".." by their text; a drive's root has no parent.
    EXPECT_EQ(host("D:\\a\\.\\b\\..\\c"), tmp_ / "a/c");
    // Surplus ".." at a drive's root stops at the root, so "D:\..\..\x" is the tree's own "x".
    EXPECT_EQ(host("D:\\..\\..\\x"), tmp_ / "x");
    EXPECT_EQ(host("\\..\\etc"), "/etc");
    // A relative path has no root to stop at: "rel" cancels one "..", and the other stays as
    // "../x".
    EXPECT_EQ(host("rel\\..\\..\\x"), "../x");
    // "a" and ".." cancel to nothing, which is reported as ".".
    EXPECT_EQ(host("a\\.."), ".");
    EXPECT_EQ(host("\\abs\\x"), "/abs/x");
    EXPECT_EQ(host("\\\\node\\share\\x"), "<names another node>");
    EXPECT_EQ(host(""), "<bad argument>");
    char small[8];
    // Even with no directory part, "/a/b.txt" needs 8 bytes plus the terminator, so an 8-byte
    // buffer gives FL_TOOLONG rather than a cut path.
    EXPECT_EQ(files_host_path("D:\\a\\b.txt", small, sizeof small), FL_TOOLONG);
}

TEST_F(Files, NamesAreFoundRegardlessOfCase) {
    mkdir((tmp_ / "data").c_str(), 0755);
    kstest::write_file(tmp_ / "data/x.txt", "x");
    // Each component is matched without regard to case against what is on disk, and the host path
    // uses the disk's spelling "data/x.txt".
    EXPECT_EQ(host("D:\\DATA\\X.TXT"), tmp_ / "data/x.txt");
    files_entry e;
    ASSERT_EQ(files_stat("D:\\DATA\\X.TXT", &e), FL_OK);
    EXPECT_STREQ(e.name, "x.txt");
    EXPECT_EQ(e.size, 1u);
    // A file created under such a path lands in the existing directory.
    FILE* f = files_fopen("D:\\Data\\NEW.TXT", "w");
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    fclose(f);
    // Only the existing directory part takes the disk's spelling; the new last name keeps the
    // caller's "NEW.TXT".
    EXPECT_EQ(kstest::read_file(tmp_ / "data/NEW.TXT"), "new");
    // The exact spelling wins; among others, the first in sorted order.
    mkdir((tmp_ / "Data").c_str(), 0755);
    mkdir((tmp_ / "dATA").c_str(), 0755);
    // Three spellings now exist side by side; "data" matches one of them exactly.
    EXPECT_EQ(host("D:\\data"), tmp_ / "data");
    // "DATA" has no exact match. In byte order 'D' (0x44) sorts before 'd' (0x64), so "Data" comes
    // first and wins over "dATA".
    EXPECT_EQ(host("D:\\DATA"), tmp_ / "Data");
}

TEST_F(Files, SearchIsSortedCaseInsensitiveWithAttributes) {
    mkdir((tmp_ / "dir").c_str(), 0755);
    // The trailing '/' lets the names below be appended directly.
    std::string d = tmp_ / "dir/";
    kstest::write_file(d + "b.TXT", "bb");
    kstest::write_file(d + "a.txt", "a");
    kstest::write_file(d + "C.txt", "");
    kstest::write_file(d + ".hidden", "");
    kstest::write_file(d + "ro", "");
    chmod((d + "ro").c_str(), 0444);
    kstest::write_file(d + "noext", "");
    mkdir((d + "Sub").c_str(), 0755);
    // A FIFO and a dangling symlink are neither regular files nor directories; the attribute
    // checks below look at how each is reported.
    mkfifo((d + "pipe").c_str(), 0644);
    symlink("nowhere", (d + "broken").c_str());

    // The order ignores case (a, b, C); plain byte order would put "C.txt" first.
    EXPECT_EQ(search("D:\\DIR\\*.TXT"), (std::vector<std::string>{"a.txt", "b.TXT", "C.txt"}));
    // Forward slashes work as separators, and '?' matches exactly one character.
    EXPECT_EQ(search("D:/dir/?.txt"), (std::vector<std::string>{"a.txt", "b.TXT", "C.txt"}));
    EXPECT_EQ(search("D:\\dir\\*x*"), (std::vector<std::string>{"a.txt", "b.TXT", "C.txt", "noext"}));
    std::vector<uint32_t> attrs;
    // "*.*" also matches "noext", which has no dot. In a directory below the root, "." and ".."
    // are listed first.
    auto all = search("D:\\dir\\*.*", &attrs);
    // The attribute indexes below follow this order: 0 ".", 1 "..", 2 ".hidden", 3 "a.txt", 5
    // "broken", 8 "pipe", 9 "ro", 10 "Sub".
    ASSERT_EQ(all, (std::vector<std::string>{".", "..", ".hidden", "a.txt", "b.TXT", "broken", "C.txt", "noext",
                                             "pipe", "ro", "Sub"}));
    EXPECT_EQ(attrs[0], FA_DIRECTORY);
    EXPECT_EQ(attrs[1], FA_DIRECTORY);
    // Each attribute is compared for equality, so each entry carries only that one bit: a leading
    // dot is FA_HIDDEN, the broken link and the FIFO are FA_SYSTEM, and mode 0444 is FA_READONLY.
    EXPECT_EQ(attrs[2], FA_HIDDEN);
    EXPECT_EQ(attrs[3], 0u);
    EXPECT_EQ(attrs[5], FA_SYSTEM);
    EXPECT_EQ(attrs[8], FA_SYSTEM);
    EXPECT_EQ(attrs[9], FA_READONLY);
    EXPECT_EQ(attrs[10], FA_DIRECTORY);
    // A name without wildcards finds that one entry, in its own spelling.
    EXPECT_EQ(search("D:\\dir\\SUB", &attrs), (std::vector<std::string>{"Sub"}));
    // A directory named without wildcards is found as an entry itself; its contents are not
    // listed.
    EXPECT_EQ(search("D:\\DIR"), (std::vector<std::string>{"dir"}));
    EXPECT_TRUE(search("D:\\dir\\*.none").empty());
    EXPECT_TRUE(search("D:\\nodir\\*.*").empty());
    // A trailing separator leaves an empty last name, which matches nothing.
    EXPECT_TRUE(search("D:\\dir\\").empty());
    files_search* s;
    files_entry e;
    EXPECT_EQ(files_find_first("D:\\dir\\*.none", &s, &e), FL_NOTFOUND);
    // On failure the handle is set to null, so the caller has nothing to close.
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(files_find_first("\\\\srv\\x\\*.*", &s, &e), FL_REMOTE);
}

TEST_F(Files, DriveRootHasNoDotEntries) {
    kstest::write_file(tmp_ / "f", "");
    // The drive root lists no "." or "..". "D:*", with nothing after the colon, searches that same
    // root.
    EXPECT_EQ(search("D:\\*.*"), (std::vector<std::string>{"f"}));
    EXPECT_EQ(search("D:*"), (std::vector<std::string>{"f"}));
    mkdir((tmp_ / "s").c_str(), 0755);
    // A plain "*" in an empty subdirectory still yields the two dot entries.
    EXPECT_EQ(search("D:\\s\\*"), (std::vector<std::string>{".", ".."}));
}

TEST_F(Files, WildMatch) {
    struct wild_case {
        const char* pattern;
        const char* name;
        int match;
    } cases[] = {
        {"*.*", "noext", 1}, {"*", "", 1},         {"a*b*c", "AxxBxxC", 1}, {"a*b*c", "axxbxx", 0},
        {"?", "ab", 0},      {"??", "ab", 1},      {"*.txt", "x.TXT.bak", 0}, {"*a", "aaa", 1},
        {"x?z", "XYZ", 1},   {"abc", "ABD", 0},
    };
    // Matching ignores case. "*" matches the empty name, and "*.*" matches a name with no dot. A
    // pattern must consume the whole name, so "*.txt" fails on "x.TXT.bak".
    for (const auto& c : cases) EXPECT_EQ(files_wild_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(Files, RemoveAsOnWindows) {
    kstest::write_file(tmp_ / "ro.txt", "x");
    chmod((tmp_ / "ro.txt").c_str(), 0444);
    // Refused by the mode even for root, who could unlink it.
    EXPECT_EQ(files_remove("D:\\RO.TXT"), FL_DENIED);
    // errno is set to EACCES along with the FL_DENIED result.
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(kstest::file_exists(tmp_ / "ro.txt"));
    mkdir((tmp_ / "d").c_str(), 0755);
    // A directory is refused too, and it stays in place.
    EXPECT_EQ(files_remove("D:\\d"), FL_DENIED);
    EXPECT_TRUE(kstest::file_exists(tmp_ / "d"));
    kstest::write_file(tmp_ / "w.txt", "x");
    EXPECT_EQ(files_remove("D:\\W.txt"), FL_OK);
    EXPECT_FALSE(kstest::file_exists(tmp_ / "w.txt"));
    // The file is already gone, so a second removal reports FL_NOTFOUND.
    EXPECT_EQ(files_remove("D:\\w.txt"), FL_NOTFOUND);
}

TEST_F(Files, RenameNeverReplaces) {
    kstest::write_file(tmp_ / "a", "A");
    kstest::write_file(tmp_ / "b", "B");
    // "B" finds the existing "b" regardless of case, and the rename is refused without touching
    // its contents.
    EXPECT_EQ(files_rename("D:\\a", "D:\\B"), FL_EXISTS);
    EXPECT_EQ(kstest::read_file(tmp_ / "b"), "B");
    EXPECT_EQ(files_rename("D:\\A", "D:\\c"), FL_OK);
    EXPECT_EQ(kstest::read_file(tmp_ / "c"), "A");
    EXPECT_EQ(files_rename("D:\\none", "D:\\z"), FL_NOTFOUND);
}

TEST_F(Files, MkdirAndOpen) {
    EXPECT_EQ(files_mkdir("D:\\new"), FL_OK);
    // The name already exists under a different case, so mkdir reports FL_EXISTS.
    EXPECT_EQ(files_mkdir("D:\\NEW"), FL_EXISTS);
    // A missing parent gives FL_NOTFOUND, and no parent is created on the way.
    EXPECT_EQ(files_mkdir("D:\\none\\deeper"), FL_NOTFOUND);
    // A directory cannot be opened as a file: the call returns -1 and sets errno to EISDIR.
    EXPECT_EQ(files_open("D:\\new", FO_READ), -1);
    EXPECT_EQ(errno, EISDIR);
    files_fd fd(files_open("D:\\NEW\\f.bin", FO_WRITE | FO_CREATE | FO_TRUNC));
    ASSERT_TRUE(fd.ok());
    EXPECT_EQ(sys_write_full(fd.get(), "abc", 3), 0);
    // The descriptor is released, with result 0, before the file is read back by its host path.
    EXPECT_EQ(fd.reset(), 0);
    EXPECT_EQ(kstest::read_file(tmp_ / "new/f.bin"), "abc");
    // With FO_EXCL, an existing file fails the open with EEXIST.
    EXPECT_EQ(files_open("D:\\new\\f.bin", FO_WRITE | FO_CREATE | FO_EXCL), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(files_open("\\\\node\\x", FO_READ), -1);
}

TEST_F(Files, TextStreamsTurnCrLfIntoLf) {
    // A CR LF pair split across the stream's reads, a lone CR, and one
    // at the very end.
    std::string data(4095, 'a');
    // The CR of the first pair sits at offset 4095 and its LF at 4096. Counting
    // "\r\nline\rx\r\n\r\nend\r" as 16 bytes, the file is 4111 bytes long.
    data += "\r\nline\rx\r\n\r\nend\r";
    kstest::write_file(tmp_ / "t.txt", data);
    std::string expect(4095, 'a');
    // Only CR LF pairs collapse; the CR before "x" and the final CR stay as they are.
    expect += "\nline\rx\n\nend\r";
    // One-byte reads, seven-byte reads, and one read of 5000 bytes, which is larger than the whole
    // file; all must give the same text.
    for (size_t chunk : {size_t(1), size_t(7), size_t(5000)}) {
        FILE* f = files_fopen("D:\\T.TXT", "r");
        ASSERT_NE(f, nullptr);
        std::string got;
        std::vector<char> buf(chunk);
        size_t n;
        while ((n = fread(buf.data(), 1, chunk, f)) > 0) got.append(buf.data(), n);
        EXPECT_FALSE(ferror(f));
        fclose(f);
        EXPECT_EQ(got, expect) << "chunk " << chunk;
    }
    // "rb" applies no translation, so the bytes come back exactly as written.
    FILE* b = files_fopen("D:\\t.txt", "rb");
    ASSERT_NE(b, nullptr);
    std::string raw;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, b)) > 0) raw.append(buf, n);
    EXPECT_EQ(raw, data);
    // Positioning works on both kinds of stream.
    ASSERT_EQ(fseeko(b, 4095, SEEK_SET), 0);
    EXPECT_EQ(fgetc(b), '\r');
    // Offset 4095 plus the one byte read gives 4096.
    EXPECT_EQ(ftello(b), 4096);
    fclose(b);
    FILE* t = files_fopen("D:\\t.txt", "r");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(fgetc(t), 'a');
    ASSERT_EQ(fseeko(t, 4095, SEEK_SET), 0);
    // On a text stream, offset 4095 starts the CR LF pair, which reads as the single '\n'.
    EXPECT_EQ(fgetc(t), '\n');
    fclose(t);
    // Writing is never translated.
    FILE* w = files_fopen("D:\\w.txt", "w");
    ASSERT_NE(w, nullptr);
    fputs("a\r\nb\n", w);
    fclose(w);
    EXPECT_EQ(kstest::read_file(tmp_ / "w.txt"), "a\r\nb\n");
    // A missing file and the unknown mode "x" both give a null stream.
    EXPECT_EQ(files_fopen("D:\\missing", "r"), nullptr);
    EXPECT_EQ(files_fopen("D:\\t.txt", "x"), nullptr);
}

TEST_F(Files, FaultsReachTheCaller) {
    kstest::write_file(tmp_ / "f", "data\n");
    // "read" is armed to fail once with EIO; the open succeeds and the first read takes the fault.
    sys_fault_arm("read", 1, EIO);
    FILE* f = files_fopen("D:\\f", "r");
    ASSERT_NE(f, nullptr);
    char line[16];
    EXPECT_EQ(fgets(line, sizeof line, f), nullptr);
    EXPECT_TRUE(ferror(f));
    fclose(f);
    EXPECT_TRUE(sys_fault_fired());
    struct fault_case {
        const char* name;
        int err;
        int code;
    } cases[] = {{"unlink", EIO, FL_IO}, {"rename", EACCES, FL_DENIED}, {"mkdir", ENOSPC, FL_NOSPACE},
                 {"stat", EIO, FL_IO},   {"opendir", EMFILE, FL_IO},    {"statvfs", EIO, FL_IO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sys_fault_arm(c.name, 1, c.err);
        files_entry e;
        // s starts null, so the check below holds in the cases that never search; in the opendir
        // case it shows the failed search set nothing.
        files_search* s = nullptr;
        files_space sp;
        // Each case calls the files_ function that reaches the armed system call. In this table
        // EMFILE from opendir maps to FL_IO and ENOSPC to FL_NOSPACE.
        int rc = std::strcmp(c.name, "unlink") == 0    ? files_remove("D:\\f")
                 : std::strcmp(c.name, "rename") == 0  ? files_rename("D:\\f", "D:\\g")
                 : std::strcmp(c.name, "mkdir") == 0   ? files_mkdir("D:\\m")
                 : std::strcmp(c.name, "stat") == 0    ? files_stat("D:\\f", &e)
                 : std::strcmp(c.name, "opendir") == 0 ? files_find_first("D:\\*", &s, &e)
                                                       : files_drive_space('D', &sp);
        EXPECT_EQ(rc, c.code);
        // This confirms that the armed call was actually reached, so the result checked above came
        // from the fault.
        EXPECT_TRUE(sys_fault_fired());
        EXPECT_EQ(s, nullptr);
    }
    sys_fault_clear();
    // The failed unlink and rename left "f" in place, and the failed mkdir created no "m".
    EXPECT_TRUE(kstest::file_exists(tmp_ / "f"));
    EXPECT_FALSE(kstest::file_exists(tmp_ / "m"));
}

TEST_F(Files, FreeSpaceOfTheDrivesDirectory) {
    files_space sp;
    // A lowercase drive letter is accepted.
    ASSERT_EQ(files_drive_space('d', &sp), FL_OK);
    struct statvfs sv;
    ASSERT_EQ(statvfs(tmp_.path().c_str(), &sv), 0);
    EXPECT_EQ(sp.cluster_bytes, sv.f_frsize);
    EXPECT_GT(sp.total_bytes, 0u);
    EXPECT_EQ(sp.free_bytes, sp.free_clusters * sp.cluster_bytes);
    EXPECT_EQ(sp.cluster_bytes % sp.sector_bytes, 0u);
    // '1' is not a drive letter, so the call gives FL_BADARG.
    EXPECT_EQ(files_drive_space('1', &sp), FL_BADARG);
}

TEST_F(Files, TimesInLocalTime) {
    // TZ is process-wide, so its value is saved for restoring below.
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // 7 March 2024 14:05:09 UTC
    setenv("TZ", "UTC0", 1);
    files_time t;
    ASSERT_EQ(files_local_time(1709820309, &t), FL_OK);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 7);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 5);
    EXPECT_EQ(t.second, 9);
    setenv("TZ", "EST5", 1);
    ASSERT_EQ(files_local_time(1709820309, &t), FL_OK);
    // EST5 is five hours behind UTC: 14 becomes 9.
    EXPECT_EQ(t.hour, 9);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // tzset makes the restored TZ take effect for later local-time conversions.
    tzset();
    // A file's write time as the search reports it.
    kstest::write_file(tmp_ / "f", "");
    files_entry e;
    ASSERT_EQ(files_stat("D:\\f", &e), FL_OK);
    struct stat st;
    ASSERT_EQ(stat((tmp_ / "f").c_str(), &st), 0);
    // The write time is the file's st_mtime in whole seconds.
    EXPECT_EQ(e.write_time, static_cast<int64_t>(st.st_mtime));
}

TEST_F(Files, CurrentDirectoryInWindowsForm) {
    // The working directory is process-wide and is restored at the end.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    mkdir((tmp_ / "sub").c_str(), 0755);
    ASSERT_EQ(chdir((tmp_ / "sub").c_str()), 0);
    char cwd[512];
    EXPECT_EQ(files_getcwd(cwd, sizeof cwd), FL_OK);
    // A host directory under D's tree comes back with the drive letter and backslashes.
    EXPECT_STREQ(cwd, "D:\\sub");
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    EXPECT_EQ(files_getcwd(cwd, sizeof cwd), FL_OK);
    // The tree's own root shows as "D:\".
    EXPECT_STREQ(cwd, "D:\\");
    // Outside every listed drive: a letter not listed, which is "/".
    setenv("KSDRIVES", "C=/nonexistent", 1);
    EXPECT_EQ(files_getcwd(cwd, sizeof cwd), FL_OK);
    // The whole host path is kept, with each '/' turned into '\'; "/tmp/x" would read "D:\tmp\x".
    std::string w = "D:" + tmp_.path();
    for (char& c : w)
        if (c == '/') c = '\\';
    EXPECT_EQ(std::string(cwd), w);
    char small[4];
    EXPECT_EQ(files_getcwd(small, sizeof small), FL_TOOLONG);
    // A 4-byte buffer gives FL_TOOLONG and leaves an empty string, not a cut path.
    EXPECT_STREQ(small, "");
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
