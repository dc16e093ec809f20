// Node prefixes of command paths and the normalisation of local paths.
#include "KSFMLib/ksfmlib.h"
#include "platform/base/base.h"
#include "task/task.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SplitCase {
    const char* text;
    const char* node;
    const char* rest;
};

struct NodeTest : ::testing::Test {
    // is_remote compares names against Thisname, so each test starts with NODE1 as this node and
    // clears it afterwards.
    void SetUp() override { ks_copy(Thisname, "NODE1"); }
    void TearDown() override { Thisname[0] = '\0'; }
};

}  // namespace

TEST_F(NodeTest, SplitNode) {
    // After two backslashes the node runs to the next backslash, is upper-cased, and that
    // backslash is dropped. Three backslashes give an empty node. A single backslash or a drive
    // path gives no node and the text is unchanged.
    const SplitCase cases[] = {
        {"\\\\other\\DATA\\F.TXT", "OTHER", "DATA\\F.TXT"},
        {"\\\\n1", "N1", ""},
        {"\\\\\\x", "", "x"},
        {"\\single\\x", "", "\\single\\x"},
        {"C:\\x", "", "C:\\x"},
        {"", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        char text[CMD_TEXT];
        ks_copy(text, c.text);
        char node[NODE_MAX + 1];
        EXPECT_STREQ(split_node(text, node), c.rest);
        EXPECT_STREQ(node, c.node);
    }
}

TEST_F(NodeTest, LongNodeNameIsCutAndTheNextCharacterTaken) {
    // The result starts with the backslash, so after a name cut at NODE_MAX the separator is left
    // in the rest.
    std::string text = "\\\\" + std::string(NODE_MAX, 'a') + "Z\\rest";
    char node[NODE_MAX + 1];
    EXPECT_STREQ(split_node(text.data(), node), "\\rest");
    EXPECT_EQ(std::string(node), std::string(NODE_MAX, 'A'));
}

TEST_F(NodeTest, IsRemote) {
    // An empty name counts as local.
    EXPECT_EQ(is_remote(""), 0);
    EXPECT_EQ(is_remote("NODE1"), 0);
    EXPECT_EQ(is_remote("NODE2"), 1);
    Thisname[0] = '\0';  // no network configured: every named node is another
    EXPECT_EQ(is_remote("NODE1"), 1);
}

TEST_F(NodeTest, OnlyLocalPathsAreNormalised) {
    // Slashes become backslashes only in paths on this node (node1 matches NODE1 in any case) or
    // with no node. Paths naming OTHER keep their slashes. Empty paths still return 0.
    cmd_args a{};
    ks_copy(a.source, "\\\\node1\\C:/data/f.txt");
    ks_copy(a.destination, "\\\\OTHER\\C:/save/");
    EXPECT_EQ(norm_local_paths(&a), 0);
    EXPECT_STREQ(a.source, "\\\\node1\\C:\\data\\f.txt");
    EXPECT_STREQ(a.destination, "\\\\OTHER\\C:/save/");

    ks_copy(a.source, "\\\\OTHER\\DATA/F.TXT");
    ks_copy(a.destination, "d:/x/y.txt");
    EXPECT_EQ(norm_local_paths(&a), 0);
    EXPECT_STREQ(a.source, "\\\\OTHER\\DATA/F.TXT");
    EXPECT_STREQ(a.destination, "d:\\x\\y.txt");

    ks_copy(a.source, "");
    ks_copy(a.destination, "");
    EXPECT_EQ(norm_local_paths(&a), 0);
}
