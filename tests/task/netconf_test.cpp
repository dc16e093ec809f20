// The local network configuration: its format, the settings it gives, and
// through the program, a bad file ending the task and an unknown keyword
// reported in the message tag.
#include "KSFMLib/ksfmlib.h"
#include "task/task.h"
#include "tests/task/harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The expected return of the parse, the node name, and the four settings, which are checked only
// when result is LOC_OK.
struct ConfCase {
    const char* name;
    const char* text;
    int result;
    const char* node;
    int bufsize, numbuf, st, sd;
};

struct NetConfTest : ::testing::Test {
    // The parser keeps its results in globals, so they are reset around every test to stop values
    // carrying over.
    void SetUp() override { net_config_reset(); }
    void TearDown() override { net_config_reset(); }
};

}  // namespace

TEST_F(NetConfTest, Format) {
    // The rows show the state after a reset: BUFSIZE 512, NUMBUF 0, ST 10 and SD 10. BUFSIZE 15
    // and 65544 are refused and 65543 is accepted. A keyword without a value keeps the earlier
    // value, and a value without digits gives 0.
    const ConfCase cases[] = {
        {"example", "# local node\nNODE1\nBUFSIZE = 1024\nNUMBUF = 8\nST = 20\n", LOC_OK, "NODE1", 1024, 8, 20, 10},
        {"blank first line", "\nNODE1\n", LOC_NONAME, "", 512, 0, 10, 10},
        {"blanks only first", " \t\r\nNODE1\n", LOC_NONAME, "", 512, 0, 10, 10},
        {"empty file", "", LOC_NONAME, "", 512, 0, 10, 10},
        {"comments and name only", "#a\n# b c\n=x\nnode1\r\n# end\n", LOC_OK, "node1", 512, 0, 10, 10},
        {"no blanks around =", "N\nBUFSIZE=2048\nSD=50\n", LOC_OK, "N", 2048, 0, 10, 50},
        {"CR LF lines", "N\r\nST = 7\r\n\r\nSD= 3\r\n", LOC_OK, "N", 512, 0, 7, 3},
        {"settings on the name's line", "N ST=4 # rest\n", LOC_OK, "N", 512, 0, 4, 10},
        {"BUFSIZE 0", "N\nBUFSIZE = 0\n", LOC_OK, "N", 0, 0, 10, 10},
        {"value without digits", "N\nBUFSIZE = abc\n", LOC_OK, "N", 0, 0, 10, 10},
        {"missing value keeps the old", "N\nST = 9\nST =\n", LOC_OK, "N", 512, 0, 9, 10},
        {"accepted without effect", "N\nTX=1\nRX = 2\nCALL=3\nMAXSESS=a\nINIT=b\nMAXLEN=c\nACK=d\n", LOC_OK, "N", 512, 0, 10, 10},
        {"delimiters end words", "N;x\nNUMBUF=3;comment\nSD=8,\n", LOC_OK, "N", 512, 3, 10, 8},
        {"NUMBUF without =", "N\nNUMBUF 8\n", LOC_BADFILE, "N", 512, 0, 10, 10},
        {"NUMBUF alone", "N\nNUMBUF\n", LOC_BADFILE, "N", 512, 0, 10, 10},
        {"two value words", "N\nNUMBUF = 8 9\n", LOC_BADFILE, "N", 512, 8, 10, 10},
        {"BUFSIZE too small", "N\nBUFSIZE = 15\n", LOC_BADFILE, "N", 15, 0, 10, 10},
        {"BUFSIZE too large", "N\nBUFSIZE = 65544\n", LOC_BADFILE, "N", 65544, 0, 10, 10},
        {"BUFSIZE at the limits", "N\nBUFSIZE = 65543\n", LOC_OK, "N", 65543, 0, 10, 10},
        {"unknown keyword", "N\nFOO = 5 6 7\nST = 2\n", LOC_OK, "N", 512, 0, 2, 10},
    };
    for (const ConfCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults, because one parse changes the globals the next case
        // would inherit.
        net_config_reset();
        // A copy of its own gives the parser a writable buffer.
        std::string text = c.text;
        EXPECT_EQ(net_config_parse(text.data(), text.size()), c.result);
        // The name is checked even on failure: in "NUMBUF without =" the name N has already been
        // stored.
        EXPECT_STREQ(Thisname, c.node);
        if (c.result != LOC_OK) continue;
        EXPECT_EQ(BUFSIZE, c.bufsize);
        EXPECT_EQ(NUMBUF, c.numbuf);
        EXPECT_EQ(ST, c.st);
        EXPECT_EQ(SD, c.sd);
    }
}

TEST_F(NetConfTest, LongWordsKeep256Characters) {
    std::string text = std::string(300, 'n') + "\nST=5\n";
    EXPECT_EQ(net_config_parse(text.data(), text.size()), LOC_OK);
    // A 300-character name keeps only NET_NAME_MAX characters, and the next line is still read, as
    // ST shows.
    EXPECT_EQ(std::string(Thisname), std::string(NET_NAME_MAX, 'n'));
    EXPECT_EQ(ST, 5);
}

// Through the program: a start with a good file, a bad one, an unknown
// keyword, and a lower-case node name.
namespace {

struct ProgramConf {
    const char* name;
    const char* text;     // null: no file
    bool stops;
    // The text is computed from the catalogue when the table is built.
    std::string message;  // the message tag once running or stopped
};

}  // namespace

TEST(NetConfProgramTest, StartWithConfiguration) {
    const ProgramConf cases[] = {
        {"no file", nullptr, false, kt6::text_of("RUNNING")},
        {"bad setting", "NODE1\nNUMBUF 8\n", true, kt6::text_of("BADGFILE")},
        {"BUFSIZE out of range", "NODE1\nBUFSIZE = 8\n", true, kt6::text_of("BADGFILE")},
    };
    for (const ProgramConf& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new application with a trigger tag and one COPY command, so ksfm has a
        // command archive to start from.
        kt6::App app("tag go digital\n");
        ASSERT_TRUE(app.ok());
        ASSERT_EQ(app.build_ct("COPY trigger=go source=a destination=b\n"), 0);
        if (c.text) app.write_net_local(c.text);
        kt6::Program ksfm(app, "ksfm", {});
        // Cases with a bad file must end on their own with exit code 0 and status 0. The no-file
        // case must reach status 1 and is then asked to stop.
        if (c.stops) {
            EXPECT_EQ(ksfm.wait(), 0);
            EXPECT_EQ(app.i16("ksfm_status"), 0);
        } else {
            ASSERT_TRUE(app.wait_value("ksfm_status", "1"));
            kernel_request_term("KSFM");
            EXPECT_EQ(ksfm.wait(), 0);
        }
        // Only cases that stop have their message checked; the RUNNING text of the no-file row is
        // not compared.
        if (!c.stops) continue;
        EXPECT_EQ(app.text("ksfm_msg"), c.message);
    }
}

// An unknown keyword lands in the task's message tag, directly followed
// by the catalogue text; reading goes on with the next line.
TEST(NetConfTagTest, UnknownKeywordInTheMessageTag) {
    kt6::App app;
    ASSERT_TRUE(app.ok());
    std::string badopt = "FOO" + kt6::text_of("BADOPT");
    net_config_reset();
    // Acting as a tool with the message tag set lets the parser in this process write ksfm_msg
    // directly.
    Task.id = KS_TOOL;
    Task.message_tag = kt6::ref("ksfm_msg");
    std::string text = "NODE1\nFOO = 1\nSD = 25\n";
    EXPECT_EQ(net_config_parse(text.data(), text.size()), LOC_OK);
    EXPECT_EQ(app.text("ksfm_msg"), badopt);
    EXPECT_EQ(SD, 25);
    // A blank first line gives no name, and its NOLOCAL text replaces the earlier message.
    text = "\nNODE1\n";
    EXPECT_EQ(net_config_parse(text.data(), text.size()), LOC_NONAME);
    EXPECT_EQ(app.text("ksfm_msg"), kt6::text_of("NOLOCAL"));
    Task.message_tag = NO_TAG;
    net_config_reset();
}

// A lower-case node name is this node's name in upper case, and a path
// naming it in any case is local.
TEST(NetConfTagTest, NodeNameInUpperCase) {
    kt6::App app;
    ASSERT_TRUE(app.ok());
    net_config_reset();
    fm_options_reset();
    Task.id = KS_TOOL;
    // init_net reads net/local below this directory, which write_net_local has just filled.
    Task.app_dir = app.app().c_str();
    app.write_net_local("node7\n");
    testing::internal::CaptureStdout();
    init_net("FMC", 1);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(Thisname, "NODE7");
    char node[NODE_MAX + 1];
    // As a C string this is two backslashes, Node7, a backslash and x. split_node gives NODE7,
    // which equals the upper-cased Thisname, so the node is local.
    char path[] = "\\\\Node7\\x";
    split_node(path, node);
    EXPECT_EQ(is_remote(node), 0);
    EXPECT_EQ(BUFSIZE, NET_BUFSIZE_DEFAULT);
    EXPECT_NE(Local_buf, nullptr);
    // term_net runs only if init_net brought the network up.
    if (Net_up) term_net("FMC");
    Task.app_dir = nullptr;
    net_config_reset();
}

TEST(NetConfTagTest, TimeoutOptions) {
    kt6::App app;
    ASSERT_TRUE(app.ok());
    struct {
        const char* args;
        const char* printed;
        int login, recv, ack;
    } cases[] = {
        {"", "", 10, 5, 15},
        {"-g20", "timeout for login = 20\n", 20, 5, 15},
        {"-g0 -a0 -r0", "", 10, 5, 15},
        {"-r2 -a9", "timeout for recv = 2\ntimeout for ack = 9\n", 10, 2, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        net_config_reset();
        fm_options_reset();
        fm_options(c.args);
        Task.id = KS_TOOL;
        Task.app_dir = app.app().c_str();
        testing::internal::CaptureStdout();
        init_net("FMC", 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(Login_timeout, c.login);
        EXPECT_EQ(Recv_timeout, c.recv);
        EXPECT_EQ(Ack_timeout, c.ack);
    }
    Task.app_dir = nullptr;
    fm_options_reset();
    net_config_reset();
}
