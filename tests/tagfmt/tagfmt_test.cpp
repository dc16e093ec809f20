// Tag-value expansion against real tags of a temporary tag file: every
// conversion on the types it converts from, the digital state names, tags
// that cannot be read, and the bounds of the output.
#include "support/support.h"
#include "tests/testlib/testlib.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

const char Defs[] =
    "tag an analog -1\n"
    "tag seven analog 7\n"
    "tag lg long 255\n"
    "tag fl float 2.5\n"
    "tag msg message\n"
    "tag txt message\n"
    "tag dg1 digital 1\n"
    "tag dg0 digital 0\n"
    "tag nothing none\n";

class TagFmt : public ::testing::Test {
protected:
    kstest::TempDir dir;
    int16_t task = -1;
    std::map<std::string, tag_ref> refs;

    void SetUp() override {
        std::string db = dir / "tags.db";
        char err[256] = "";
        ASSERT_EQ(kernel_db_create(db.c_str(), Defs, err, sizeof err), 0) << err;
        ASSERT_EQ(kernel_db_open(db.c_str()), KE_OK);
        task = kernel_init_task("KSFM", "test");
        ASSERT_GE(task, 0);
        set_text("msg", "12abc");
        set_text("txt", "abcdef");
        msg_reset();
    }
    void TearDown() override {
        msg_reset();
        kernel_exit_task(task);
        kernel_db_reset();
    }
    void set_text(const char* name, const char* text) {
        msg_value m = {const_cast<char*>(text), 0, static_cast<uint16_t>(std::strlen(text))};
        ASSERT_EQ(kernel_write(task, &ref(name), 1, &m), KE_OK);
    }
    const tag_ref& ref(const std::string& name) {
        if (!refs.count(name)) {
            tag_ref r = NO_TAG;  // unknown names stay "no tag"
            int16_t type;
            kernel_find_tag(name.c_str(), &r, &type);
            refs[name] = r;
        }
        return refs[name];
    }
    std::string expand(const std::string& format, std::vector<std::string> names, size_t size = 126) {
        std::vector<tag_ref> tags;
        for (auto& n : names) tags.push_back(ref(n));
        std::vector<char> out(size + 8, '#');
        int n = ks_tag_sprintf(task, size, out.data(), format.c_str(), tags.data(), static_cast<int>(tags.size()));
        EXPECT_EQ(out[size], '#') << "wrote past the output for " << format;
        std::string s(out.data());
        EXPECT_EQ(static_cast<size_t>(n), s.size()) << format;
        return s;
    }
};

TEST_F(TagFmt, ConversionsOnEveryType) {
    struct { const char* format; std::vector<std::string> tags; const char* want; } cases[] = {
        {"100%%", {}, "100%"},
        {"%%%d%%", {"seven"}, "%7%"},
        {"no conversions at all", {}, "no conversions at all"},
        {"data/rep%02d.txt", {"seven"}, "data/rep07.txt"},
        {"[%5d]", {"an"}, "[   -1]"},
        {"[%-5d]", {"an"}, "[-1   ]"},
        {"[%05d]", {"an"}, "[-0001]"},
        {"%+d %.3d", {"seven", "seven"}, "+7 007"},
        {"%x %X %o", {"lg", "lg", "lg"}, "ff FF 377"},
        {"%u", {"an"}, "4294967295"},
        {"%ld %li", {"lg", "an"}, "255 -1"},
        {"%s %d", {"fl", "fl"}, "2.5 2"},
        {"%d %s %.2s", {"msg", "msg", "txt"}, "12 12abc ab"},
        {"%s %s %s", {"an", "lg", "dg1"}, "-1 255 1"},
        {"%f %e", {"fl", "an"}, "2.500000 -1.000000e+000"},
        {"%g %G %.0e", {"lg", "fl", "fl"}, "255 2.5 3e+000"},
        {"%c%c", {"msg", "seven"}, "17"},
        {"%b", {"fl"}, "2"},
        {"%q%d", {"seven", "an"}, "q-1"},    // q consumes its tag
        {"x%", {"seven"}, "x"},               // the format ends inside the conversion
        {"[%*d]", {"seven", "an"}, "[     -1]"},
        {"[%.*s]", {"dg1", "txt"}, "[a]"},
        {"[%-*.*s]", {"seven", "dg1", "txt"}, "[a      ]"},
    };
    for (auto& c : cases) EXPECT_EQ(expand(c.format, c.tags), c.want) << c.format;
}

TEST_F(TagFmt, DigitalStateNames) {
    struct { const char* format; const char* tag; const char* want; } cases[] = {
        {"%B", "dg1", "ON"},       {"%B", "dg0", "OFF"},      {"%.0B", "dg1", "ON"},
        {"%.1B", "dg1", "TRUE"},   {"%.1B", "dg0", "FALSE"},  {"%.2B", "dg1", "HIGH"},
        {"%.2B", "dg0", "LOW"},    {"%.3B", "dg1", "DIGON"},  {"%.3B", "dg0", "DIGOFF"},
        {"%.7B", "dg1", "ON"},     {"%.7B", "dg0", "OFF"},    {"[%6B]", "dg1", "[    ON]"},
        {"[%-6.1B]", "dg0", "[FALSE ]"},
        // Other types: the state is their value as an integer.
        {"%B", "lg", "ON"},        {"%B", "msg", "ON"},       {"%B", "an", "ON"},
    };
    for (auto& c : cases) EXPECT_EQ(expand(c.format, {c.tag}), c.want) << c.format << " " << c.tag;

    // Pair 3 follows the catalogue in force.
    std::filesystem::create_directories(dir / "msg/en");
    kstest::write_file(dir / "msg/en/master.txt", "DIGOFF Shut\nDIGON Open\n");
    setenv("KSPATH", dir.path().c_str(), 1);
    ASSERT_GT(msg_load("master", "en"), 0);
    unsetenv("KSPATH");
    EXPECT_EQ(expand("%.3B/%.3B", {"dg1", "dg0"}), "Open/Shut");

    char name[8];
    digital_state_name(name, sizeof name, -4, 1);
    EXPECT_STREQ(name, "ON");
    digital_state_name(name, 3, 1, 1);  // cut to its buffer
    EXPECT_STREQ(name, "TR");
}

TEST_F(TagFmt, UnreadableTagsGiveErrAndExpansionGoesOn) {
    std::string notag = "ERR" + std::to_string(KE_NOTAG);
    EXPECT_EQ(expand("%d-%d", {"missing", "seven"}), notag + "-7");
    // The kernel refuses to read a tag without a value.
    EXPECT_EQ(expand("%s|%s", {"nothing", "lg"}), "ERR" + std::to_string(KE_TYPE) + "|255");
    // Padded with spaces, so the text goes on after the number.
    EXPECT_EQ(expand("[%5d]", {"missing"}), "[ERR    " + std::to_string(KE_NOTAG) + "]");
    EXPECT_EQ(expand("[%-4x]", {"missing"}), "[ERR" + std::to_string(KE_NOTAG) + "   ]");
    // A '*' whose tag cannot be read gives no width; both tags are consumed.
    EXPECT_EQ(expand("[%*d]", {"missing", "seven"}), "[7]");
}

TEST_F(TagFmt, NoTagIsReadPastTheArray) {
    tag_ref tags[3] = {ref("seven"), ref("an"), ref("lg")};
    char out[64];
    // The caller's array holds two elements: the third conversion must
    // not take the tag that happens to follow them in memory.
    EXPECT_EQ(ks_tag_sprintf(task, sizeof out, out, "%d %d %d", tags, 2), 9);
    EXPECT_STREQ(out, ("7 -1 ERR" + std::to_string(KE_NOTAG)).c_str());
    EXPECT_EQ(ks_tag_sprintf(task, sizeof out, out, "%d", nullptr, 0), 4);
    EXPECT_EQ(ks_tag_sprintf(task, sizeof out, out, nullptr, tags, 3), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(TagFmt, OutputStaysInsideTheBuffer) {
    std::string a120(120, 'a'), a123(123, 'a'), a124(124, 'a');
    EXPECT_EQ(expand(std::string(200, 'a'), {}), std::string(125, 'a'));
    // Widths are cut to the room left; digits and "ERR" are cut at the end.
    EXPECT_EQ(expand(a120 + "%10d", {"seven"}), a120 + "    7");
    EXPECT_EQ(expand(a120 + "%-10dz", {"seven"}), a120 + "7    ");
    EXPECT_EQ(expand(a123 + "%d", {"lg"}), a123 + "25");
    EXPECT_EQ(expand(a124 + "%d", {"missing"}), a124 + "E");
    EXPECT_EQ(expand(a120 + "%.20d", {"seven"}), a120 + "00007");
    EXPECT_EQ(expand(a120 + "%f", {"fl"}), a120 + "2.500");
    // Message texts are read with the room left as their capacity.
    EXPECT_EQ(expand(a120 + "%s", {"txt"}), a120 + "abcde");
    EXPECT_EQ(expand(a124 + "%s", {"txt"}), a124 + "a");
    // Small buffers.
    EXPECT_EQ(expand("%d", {"lg"}, 1), "");
    EXPECT_EQ(expand("%d", {"lg"}, 3), "25");
    EXPECT_EQ(expand("%%", {}, 2), "%");
}

TEST(TagValue, ConversionsByType) {
    tag_value v{};
    v.f64 = -3.9;
    EXPECT_EQ(tag_value_to_int(&v, TT_FLOAT), -3);
    v.f64 = 1e12;  // beyond 32 bits: held at the limit, not undefined
    EXPECT_EQ(tag_value_to_long(&v, TT_FLOAT), INT32_MAX);
    char text[] = "  -42.5e1xyz";
    v.msg = msg_value{text, sizeof text, static_cast<uint16_t>(sizeof text - 1)};
    EXPECT_EQ(tag_value_to_int(&v, TT_MESSAGE), -42);
    EXPECT_DOUBLE_EQ(tag_value_to_double(&v, TT_MESSAGE), -425.0);
    EXPECT_EQ(tag_value_to_text(&v, TT_MESSAGE), text);
    char none[] = "abc";
    v.msg.text = none;
    EXPECT_EQ(tag_value_to_int(&v, TT_MESSAGE), 0);
    v.i32 = -70000;
    EXPECT_EQ(tag_value_to_int(&v, TT_LONG), -70000);
    EXPECT_STREQ(tag_value_to_text(&v, TT_LONG), "-70000");
    EXPECT_EQ(tag_value_to_int(&v, TT_NONE), 0);
    EXPECT_EQ(tag_value_to_double(&v, 9), 0.0);
    EXPECT_STREQ(tag_value_to_text(&v, TT_NONE), "");
}

}  // namespace
