// Message-file line syntax, the catalogue's lookup, and msg_format's
// check of a text's conversions against the arguments given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/msg_catalogue.h"
#include "support/support.h"

namespace {

// One parse case: the raw line with its line end, and the key and text msg_parse_line should
// produce from it.
struct line_case {
    const char* line;
    const char* key;   // null: the line defines nothing
    const char* text;
};

// The cases show these rules. The key is the first word after leading blanks, and spaces, tabs and
// '|' bars before the text are skipped. A quoted text keeps its blanks up to the closing quote,
// and anything after the quote is dropped. An unquoted or unclosed text loses its trailing blanks
// and CR, and an inner tab becomes a space. A '#' or '*' in the first column marks a comment, but
// not after a blank. The escapes \n, \\, \a, \b, \r and \t are decoded, any other backslash is
// kept, and a quote always closes the text.
TEST(MessageLine, Syntax) {
    const line_case cases[] = {
        {"CANTOPEN  Cannot open file\n", "CANTOPEN", "Cannot open file"},
        {"RUNNING|\"Running \"\n", "RUNNING", "Running "},
        {"K \"  padded  \" ignored after\n", "K", "  padded  "},
        {"K unquoted text   \n", "K", "unquoted text"},
        {"K \"no closing quote   \n", "K", "no closing quote"},
        {"K | |  text after bars\n", "K", "text after bars"},
        {"K\tone\ttwo\n", "K", "one two"},
        {"K text\r\n", "K", "text"},
        {" #X rest of line\n", "#X", "rest of line"},
        {"   indented key\n", "indented", "key"},
        {"K one\\ntwo\n", "K", "one\ntwo"},
        {"K a\\\\b \\a\\b\\r\\t.\n", "K", "a\\b \a\b\r\t."},
        {"K a\\qb\n", "K", "a\\qb"},
        {"K ends\\\n", "K", "ends\\"},
        {"K \"a\\\"b\"\n", "K", "a\\"},   // no escape for the quote
        {"K \"\"\n", "K", ""},
        {"#comment line\n", nullptr, nullptr},
        {"*comment line\n", nullptr, nullptr},
        {"KEYONLY\n", nullptr, nullptr},
        {"KEY   \n", nullptr, nullptr},
        {"KEY | |\n", nullptr, nullptr},
        {"KEY \"\n", nullptr, nullptr},
        {"\n", nullptr, nullptr},
        {"    \t \n", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    // The line is copied into a writable buffer of MSG_LINE_MAX + 1 bytes because msg_parse_line
    // takes a non-const line; it returns MSG_SKIP when the line defines no key, and MSG_OK with
    // the key and text filled in otherwise.
    for (const auto& c : cases) {
        char line[MSG_LINE_MAX + 1];
        std::strcpy(line, c.line);
        msg_entry entry{};
        int rc = msg_parse_line(line, entry);
        if (!c.key) {
            EXPECT_EQ(rc, MSG_SKIP) << c.line;
            continue;
        }
        ASSERT_EQ(rc, MSG_OK) << c.line;
        EXPECT_STREQ(entry.key, c.key) << c.line;
        EXPECT_STREQ(entry.text, c.text) << c.line;
    }
}

// Emptying the catalogue before and after each test keeps keys from leaking between tests; define
// fails the test at once if an insertion is refused.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override { msg_reset(); }
    void TearDown() override { msg_reset(); }
    void define(const char* key, const char* text) {
        int added = 0;
        ASSERT_EQ(msg_insert(key, text, &added), MSG_OK);
    }
};

// For a key with no text, msg_text returns the very pointer it was given, so comparing pointers
// tells a missing text from a found one; an unrelated key in the catalogue does not change this.
TEST_F(Catalogue, UnknownKeyIsTheSamePointer) {
    const char key[] = "NOSUCHKEY";
    EXPECT_EQ(msg_text(key), key);
    define("OTHER", "x");
    EXPECT_EQ(msg_text(key), key);
}

// msg_insert sets added to 1 for a new key and to 0 when a key equal apart from case already
// exists, whose text it then replaces.
TEST_F(Catalogue, KeysMatchInAnyCaseAndLaterTextReplaces) {
    int added = 0;
    ASSERT_EQ(msg_insert("cantopen", "first", &added), MSG_OK);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(msg_insert("CantOpen", "second", &added), MSG_OK);
    EXPECT_EQ(added, 0);
    EXPECT_STREQ(msg_text("CANTOPEN"), "second");
    EXPECT_STREQ(msg_text("cantopen"), "second");
}

// With 5000 keys from K00000 to K04999, each having its digits as its text, the last key (looked
// up in lower case) and the first must still be found.
TEST_F(Catalogue, ManyKeysInSortedOrderStayReachable) {
    // A file in key order makes the tree one long chain.
    char key[16];
    for (int i = 0; i < 5000; ++i) {
        std::snprintf(key, sizeof key, "K%05d", i);
        define(key, key + 1);
    }
    EXPECT_STREQ(msg_text("k04999"), "04999");
    EXPECT_STREQ(msg_text("K00000"), "00000");
}

// One msg_format case: the text defined for the key, or none, and the exact output expected.
struct format_case {
    const char* text;   // null: the key has no text
    const char* expected;
};

// Every case formats with the kinds "ss" and the arguments N1 and N2. A text whose conversions fit
// is used as the format: fewer %s than arguments, flags, width and precision, and %% all fit. A
// text that needs more arguments, another conversion kind or a '*' width makes msg_format write
// the key and then each argument, separated by spaces. An unknown conversion such as %q is printed
// as its letter and takes no argument.
TEST_F(Catalogue, FormatChecksConversionsAgainstArguments) {
    const format_case cases[] = {
        {"Cannot print from %s to %s", "Cannot print from N1 to N2"},
        {"%-4s|%5.2s|", "N1  |   N2|"},
        {"Only %s", "Only N1"},                      // fewer is safe
        {"No conversions 100%%", "No conversions 100%"},
        {"%s %s %s", "difnodes N1 N2"},              // more than given
        {"%d and %s", "difnodes N1 N2"},             // wrong kind
        {"%s and %f", "difnodes N1 N2"},
        {"%*s", "difnodes N1 N2"},                   // '*' takes an int
        {"%q %s %s", "q N1 N2"},                     // q takes nothing
        {nullptr, "difnodes N1 N2"},
    };
    for (const auto& c : cases) {
        msg_reset();
        if (c.text) define("difnodes", c.text);
        char out[64];
        // In the second case, %-4s pads N1 on the right to four characters and %5.2s right-aligns
        // the first two characters of N2 in five; the return value is the length of the text
        // written.
        int n = msg_format(out, sizeof out, "difnodes", "ss", "N1", "N2");
        EXPECT_STREQ(out, c.expected) << (c.text ? c.text : "(none)");
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
    }
}

// The kind d matches %ld and %5d, c matches %c, and f matches %.0f, which prints the large doubles
// with no fraction or exponent.
TEST_F(Catalogue, FormatWithNumbersAndCharacters) {
    define("INITFAIL", "Registration failed (%ld)\n");
    define("KSFM_002_NT", "Drive %c: %.0f bytes free (%.0f clusters)");
    define("WINSOCK_020", "  Sessions: %5d");
    char out[128];
    msg_format(out, sizeof out, "INITFAIL", "d", -3);
    EXPECT_STREQ(out, "Registration failed (-3)\n");
    msg_format(out, sizeof out, "KSFM_002_NT", "cff", 'C', 8796093022208.0, 2147483648.0);
    EXPECT_STREQ(out, "Drive C: 8796093022208 bytes free (2147483648 clusters)");
    msg_format(out, sizeof out, "WINSOCK_020", "d", 16);
    EXPECT_STREQ(out, "  Sessions:    16");

    // Damaged texts fall back to the key and the arguments.
    define("INITFAIL", "Registration failed (%s)");
    // A %s where an integer was passed makes the output the key followed by the number.
    msg_format(out, sizeof out, "INITFAIL", "d", -3);
    EXPECT_STREQ(out, "INITFAIL -3");
    define("KSFM_002_NT", "Drive %s: %d");
    msg_format(out, sizeof out, "KSFM_002_NT", "cff", 'C', 1.5, 2.0);
    // In the fallback form a char shows as its character and a double in its short form, so 1.5
    // and 2.0 become "1.5" and "2".
    EXPECT_STREQ(out, "KSFM_002_NT C 1.5 2");
    define("WINSOCK_015", "Banner %s %d %n");
    msg_format(out, sizeof out, "WINSOCK_015", "");
    // A text containing %n is refused even when no arguments are passed, and the output is the key
    // alone.
    EXPECT_STREQ(out, "WINSOCK_015");
}

TEST_F(Catalogue, FormatOutputIsBounded) {
    define("LONG", "%s and %s");
    char out[8];
    // "abcdef and ghijkl" is 17 characters; the 8-byte buffer takes its first 7 and the
    // terminator, while the return value still gives the full length.
    int n = msg_format(out, sizeof out, "LONG", "ss", "abcdef", "ghijkl");
    EXPECT_EQ(n, 17);
    EXPECT_STREQ(out, "abcdef ");
}

}  // namespace
