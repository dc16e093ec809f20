// The path model on its own: notations parsed into records, system forms,
// and the operations that change a record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/support.h"

namespace {

// Renders a record's system form. "<null>" marks a refused record, so a failing expectation shows
// it instead of dereferencing a null pointer.
std::string sys_of(const norm_path* np) {
    char buf[PATH_SYS_MAX];
    return ks_path_sys(np, buf, sizeof buf) ? buf : "<null>";
}

// Each call parses into a fresh record owned by norm_path_ptr; passing nullptr makes ks_path_norm
// allocate one.
norm_path_ptr parse(const char* text) { return norm_path_ptr(ks_path_norm(nullptr, text)); }

// Expected fields of a parsed text; an empty string means the field is left empty.
struct notation_case {
    const char* input;
    const char* node;
    const char* device;
    const char* dir;
    const char* file;
    const char* wild;
    const char* sys;
};

// Inputs in every notation, the fields they give and their system form.
const notation_case Notations[] = {
    {"C:\\data\\x.txt", "", "C", "/data", "x.txt", "", "C:\\data\\x.txt"},
    {"\\\\srv\\share\\x.txt", "srv", "", "/share", "x.txt", "", "\\\\srv\\share\\x.txt"},
    {"srv!/data/x.txt", "srv", "", "/data", "x.txt", "", "\\\\srv\\data\\x.txt"},
    {"a!b!/x", "a.b", "", "/", "x", "", "\\\\a.b\\x"},
    {"DISK:[DIR.SUB]X.TXT", "", "DISK", "/DIR/SUB", "X.TXT", "", "D:\\DIR\\SUB\\X.TXT"},
    {"[.SUB]X", "", "", "SUB", "X", "", "SUB\\X"},
    {"*.txt", "", "", "", "*.txt", "*.txt", "*.txt"},
    // A Windows name holding "[" is taken as the bracketed notation.
    {"C:\\data\\a[1].txt", "", "C", "/data/a/1", ".txt", "", "C:\\data\\a\\1\\.txt"},
    {"x.txt@srv", "srv", "", "", "x.txt", "", "\\\\srv\\x.txt"},
    {"C:\\data\\me@home.txt", "home.txt", "C", "/data", "me", "", "\\\\home.txt\\data\\me"},
    {"a!b!c", "a.b", "", "", "c", "", "\\\\a.b\\c"},
    {"NODE::DISK:[A]F.DAT", "NODE", "DISK", "/A", "F.DAT", "", "\\\\NODE\\A\\F.DAT"},
    {"\\\\srv\\C:\\d\\x", "srv", "", "C:/d", "x", "", "\\\\srv\\C:\\d\\x"},
    {"C:\\data\\\\sub//f?.log", "", "C", "/data//sub/", "f?.log", "f?.log", "C:\\data\\sub\\f?.log"},
    {"/x", "", "", "/", "x", "", "\\x"},
    {"C:x", "", "C", "", "x", "", "C:x"},
    {"[]F", "", "", "", "F", "", "F"},
    {"", "", "", "", "", "", ""},
};

// The table shows the rules. Bang-separated nodes are joined with dots, and a device shows only by
// its first letter (DISK becomes D:). Text after @ becomes the node even inside a Windows name,
// and a node hides the device in the system form. Doubled separators stay in dir but collapse in
// the system form, and wild is filled only when the file holds * or ?.
TEST(PathNotation, FieldsAndSystemForm) {
    for (const auto& c : Notations) {
        SCOPED_TRACE(c.input);
        auto np = parse(c.input);
        ASSERT_TRUE(np);
        EXPECT_STREQ(np->node, c.node);
        EXPECT_STREQ(np->device, c.device);
        EXPECT_STREQ(np->dir, c.dir);
        EXPECT_STREQ(np->file, c.file);
        EXPECT_STREQ(np->wild, c.wild);
        // Parsing reads no disk, so the kind stays unknown; magic marks a live record.
        EXPECT_EQ(np->type, NORM_PATH_UNKNOWN);
        EXPECT_EQ(np->magic, NORM_PATH_MAGIC);
        EXPECT_EQ(sys_of(np.get()), c.sys);
    }
}

TEST(PathNotation, LimitsCutInput) {
    std::string node = "\\\\" + std::string(100, 'n') + "\\d\\f";
    auto a = parse(node.c_str());
    EXPECT_EQ(std::strlen(a->node), 62u);
    // The 3 + 300 + 2 characters are cut to 255, which ends inside the run of d's, so no separator
    // is left. The whole remainder becomes the file and is cut to the file limit of 127, leaving
    // dir as just the root.
    std::string longdir = "C:\\" + std::string(300, 'd') + "\\f";
    auto b = parse(longdir.c_str());
    // The path is cut to 255 characters before the file is split off.
    EXPECT_STREQ(b->dir, "/");
    EXPECT_EQ(std::strlen(b->file), 127u);
    std::string longfile = "C:\\d\\" + std::string(200, 'f');
    auto c = parse(longfile.c_str());
    EXPECT_EQ(std::strlen(c->file), 127u);
}

TEST(PathRecord, ReusedRecordIsClearedAndDeadOneRefused) {
    auto np = parse("\\\\srv\\d\\*.x");
    // Reusing a record clears every field the new text does not set, so the old node and pattern
    // are gone.
    ASSERT_EQ(ks_path_norm(np.get(), "C:\\y"), np.get());
    EXPECT_STREQ(np->node, "");
    EXPECT_STREQ(np->wild, "");
    EXPECT_STREQ(np->file, "y");
    // A zeroed record lacks the magic, and each call refuses it with null or -1.
    norm_path dead{};
    EXPECT_EQ(ks_path_norm(&dead, "C:\\y"), nullptr);
    EXPECT_EQ(ks_path_set_dir(&dead, "C:\\y"), nullptr);
    EXPECT_EQ(ks_path_sys(&dead, nullptr, 0), nullptr);
    EXPECT_EQ(ks_path_mkdir(&dead), -1);
}

TEST(PathSys, SmallBufferIsCutAndTerminated) {
    auto np = parse("C:\\data\\x.txt");
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    // Size 5 gives four characters and a terminator. buf[5] keeps its fill, showing nothing is
    // written past the size given.
    ASSERT_EQ(ks_path_sys(np.get(), buf, 5), buf);
    EXPECT_STREQ(buf, "C:\\d");
    EXPECT_EQ(buf[5], 'Z');
    // With no buffer the result is allocated, and the caller releases it with free.
    char* own = ks_path_sys(np.get(), nullptr, 0);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own, "C:\\data\\x.txt");
    std::free(own);
}

TEST(PathSys, EmptyDirAndRoot) {
    auto np = parse("x");
    EXPECT_EQ(sys_of(np.get()), "x");
    // An empty dir gives the bare file, while a root dir adds one leading backslash.
    ks_path_set_dir(np.get(), "/");
    ks_path_set_file(np.get(), "x");
    EXPECT_EQ(sys_of(np.get()), "\\x");
}

struct add_dir_case {
    const char* dir;
    const char* name;
    const char* result;
};

TEST(PathEdit, AddDir) {
    // ".." and "[-]" drop the last named component. On the root nothing changes, and on an empty
    // dir or one ending in ".." the ".." is appended instead. "." and "[]" change nothing, and a
    // trailing slash is ignored.
    const add_dir_case cases[] = {
        {"/a", "..", "/"},       {"/a/b", "..", "/a"},   {"/a/b", "[-]", "/a"},
        {"/", "..", "/"},        {"", "x", "/x"},        {"/a", "b", "/a/b"},
        {"/a", ".", "/a"},       {"/a", "[]", "/a"},     {"/", "x", "/x"},
        {"/a/b/", "..", "/a"},   {"a", "..", ""},        {"", "..", ".."},
        {"..", "..", "../.."},   {"a/..", "..", "a/../.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        norm_path_ptr np(ks_path_alloc());
        std::strcpy(np->dir, c.dir);
        ASSERT_EQ(ks_path_add_dir(np.get(), c.name), np.get());
        EXPECT_STREQ(np->dir, c.result);
        EXPECT_EQ(np->type, NORM_PATH_UNKNOWN);
    }
}

TEST(PathEdit, AddDirStopsAtTheFieldLimit) {
    norm_path_ptr np(ks_path_alloc());
    // One hundred additions of a slash and six letters would make 700 characters; the field stops
    // at 255.
    for (int i = 0; i < 100; ++i) ks_path_add_dir(np.get(), "abcdef");
    EXPECT_EQ(std::strlen(np->dir), 255u);
}

TEST(PathEdit, SetFileAndExt) {
    auto np = parse("C:\\d\\*.log");
    // set_file replaces only the file, while set_ext changes the extension in both file and
    // pattern. The dot is optional, and an empty extension removes it, dot included.
    ks_path_set_file(np.get(), "report.log");
    EXPECT_STREQ(np->file, "report.log");
    EXPECT_STREQ(np->wild, "*.log");  // the pattern stays
    ks_path_set_ext(np.get(), ".txt");
    EXPECT_STREQ(np->file, "report.txt");
    EXPECT_STREQ(np->wild, "*.txt");
    ks_path_set_ext(np.get(), "csv");
    EXPECT_STREQ(np->file, "report.csv");
    ks_path_set_ext(np.get(), "");
    EXPECT_STREQ(np->file, "report");
    EXPECT_STREQ(np->wild, "*");
    ks_path_set_ext(np.get(), "txt");
    EXPECT_STREQ(np->file, "report.txt");
}

TEST(PathEdit, Merge) {
    struct merge_case {
        const char* dst;
        const char* src;
        const char* sys;
    } cases[] = {
        {"C:\\base\\old.txt", "sub\\new.txt", "C:\\base\\sub\\new.txt"},
        {"C:\\base\\old.txt", "\\abs\\new.txt", "C:\\abs\\new.txt"},
        {"C:\\base\\old.txt", "D:\\x\\y", "D:\\x\\y"},
        {"C:\\base\\old.txt", "new.txt", "C:\\base\\new.txt"},
        {"C:\\base\\old.txt", "x@srv", "\\\\srv\\base\\x"},
        // Relative over relative: the destination's directory is replaced.
        {"rel\\old.txt", "sub\\new.txt", "sub\\new.txt"},
    };
    // The source's parts override the destination's. A relative source dir is appended to an
    // absolute destination dir, while an absolute one or a device replaces it. A node from @ keeps
    // the destination dir, and a file-only source just swaps the file.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dst) + " <- " + c.src);
        auto d = parse(c.dst);
        auto s = parse(c.src);
        ASSERT_EQ(ks_path_merge(d.get(), s.get()), d.get());
        EXPECT_EQ(sys_of(d.get()), c.sys);
    }
    // A source with a dir but no file clears both the file and the pattern of the destination.
    auto d = parse("C:\\b\\*.txt");
    auto s = parse("sub\\");
    ks_path_merge(d.get(), s.get());
    EXPECT_STREQ(d->file, "");
    EXPECT_STREQ(d->wild, "");
}

TEST(PathSetDir, KeepsWhatTheTextDoesNotName) {
    auto np = parse("\\\\srv\\old\\f.txt");
    // Plain notation replaces dir and clears the file but keeps the node. Bracketed notation keeps
    // the file and device and leaves a trailing slash in dir.
    ks_path_set_dir(np.get(), "\\new\\dir");
    EXPECT_STREQ(np->node, "srv");
    EXPECT_STREQ(np->dir, "/new/dir");
    EXPECT_STREQ(np->file, "");  // plain notation: no file
    auto b = parse("C:\\old\\f.txt");
    ks_path_set_dir(b.get(), "[A.B]");
    EXPECT_STREQ(b->device, "C");
    EXPECT_STREQ(b->dir, "/A/B/");
    EXPECT_STREQ(b->file, "f.txt");  // bracketed: the file stays
    EXPECT_EQ(sys_of(b.get()), "C:\\A\\B\\f.txt");
    // With no record passed, one is allocated. Its trailing slash lets the file join without a
    // second separator.
    norm_path_ptr n(ks_path_set_dir(nullptr, "D:\\x\\y\\"));
    EXPECT_STREQ(n->device, "D");
    EXPECT_STREQ(n->dir, "/x/y/");
    ks_path_set_file(n.get(), "z");
    EXPECT_EQ(sys_of(n.get()), "D:\\x\\y\\z");
}

TEST(PathEnv, BracesExpand) {
    setenv("KS_T_DIR", "C:\\app", 1);
    setenv("KS_T_LONG", std::string(40, 'v').c_str(), 1);
    unsetenv("KS_T_UNSET");
    char out[64];
    EXPECT_STREQ(ks_expand_env("{KS_T_DIR}\\x", out, sizeof out), "C:\\app\\x");
    // An unset name or empty braces expand to nothing, and an unclosed brace still expands its
    // name.
    EXPECT_STREQ(ks_expand_env("a{KS_T_UNSET}b{}c", out, sizeof out), "abc");
    EXPECT_STREQ(ks_expand_env("open{KS_T_DIR", out, sizeof out), "openC:\\app");
    // A value that does not fit the space left is left out, never cut.
    char small[32];
    // The 40-character value cannot fit the 32-byte buffer, so it is dropped whole; plain text is
    // cut to size - 1 characters.
    EXPECT_STREQ(ks_expand_env("x{KS_T_LONG}y", small, sizeof small), "xy");
    EXPECT_STREQ(ks_expand_env("0123456789", small, 5), "0123");
    auto np = parse("{KS_T_DIR}\\f.txt");
    EXPECT_STREQ(np->device, "C");
    EXPECT_STREQ(np->dir, "/app");
    char buf[8];
    // ks_getenv needs room for the value and its terminator: C:\app is six characters, so size 6
    // fails and 7 succeeds. An unset or null name, or a zero size, gives nullptr.
    EXPECT_EQ(ks_getenv("KS_T_DIR", buf, 6), nullptr);
    EXPECT_STREQ(ks_getenv("KS_T_DIR", buf, 7), "C:\\app");
    EXPECT_EQ(ks_getenv("KS_T_UNSET", buf, sizeof buf), nullptr);
    EXPECT_EQ(ks_getenv(nullptr, buf, sizeof buf), nullptr);
    EXPECT_EQ(ks_getenv("KS_T_DIR", buf, 0), nullptr);
    unsetenv("KS_T_DIR");
    unsetenv("KS_T_LONG");
}

}  // namespace
