// The watch loop against the real program: which changes trigger a
// command, the order of commands on one trigger, the status and completion
// writes, unknown codes, and scroll links refreshing a DIR window.
#include "support/support.h"
#include "task/task.h"
#include "tests/task/harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Code 9 is no command: run_cmd answers it without a front end, so these
// tests see the loop alone.
const char* const Defs =
    "tag d digital\n"
    "tag a analog\n"
    "tag f float\n"
    "tag l long\n"
    "tag m message\n"
    "tag n none\n"
    "tag s_d analog\ntag c_d digital\n"
    "tag s_a analog\ntag c_a digital\n"
    "tag s_f analog\ntag c_f digital\n"
    "tag s_l analog\ntag c_l digital\n"
    "tag s_m analog\ntag c_m digital\n"
    "tag s_n analog\ntag c_n digital\n"
    "tag sentinel digital\ntag c_sentinel digital\n";

const char* const Commands =
    "9 trigger=d status=s_d completion=c_d\n"
    "9 trigger=a status=s_a completion=c_a\n"
    "9 trigger=f status=s_f completion=c_f\n"
    "9 trigger=l status=s_l completion=c_l\n"
    "9 trigger=m status=s_m completion=c_m\n"
    "9 trigger=n status=s_n completion=c_n\n"
    "9 trigger=sentinel completion=c_sentinel\n";

struct Running {
    kt6::App app;
    std::unique_ptr<kt6::Program> ksfm;
    Running(const std::string& defs, const std::string& commands) : app(defs) {
        if (!app.ok() || app.build_ct(commands) != 0) return;
        ksfm = std::make_unique<kt6::Program>(app, "ksfm", std::vector<std::string>{});
        if (!app.wait_value("ksfm_status", "1")) ksfm.reset();
    }
    ~Running() {
        if (!ksfm) return;
        kernel_request_term("KSFM");
        EXPECT_EQ(ksfm->wait(), 0);
    }
    // Runs the sentinel (the last trigger of the list) twice: by then every
    // change made before has been looked at, whatever its position.
    bool settle() {
        for (int k = 0; k < 2; ++k) {
            app.set_i16("c_sentinel", 0);
            app.set_i16("sentinel", 1);
            if (!app.wait_value("c_sentinel", "1")) return false;
        }
        return true;
    }
};

}  // namespace

TEST(WatchTest, TriggerByTypeAndValue) {
    Running r(Defs, Commands);
    ASSERT_TRUE(r.ksfm);
    kt6::App& app = r.app;
    std::string invcmd = kt6::text_of("INVCMD") + std::string(": ");

    // A digital trigger runs on 1, not on 0.
    app.set_i16("d", 1);
    ASSERT_TRUE(app.wait_value("c_d", "1"));
    EXPECT_EQ(app.i16("s_d"), -1);
    EXPECT_EQ(app.text("ksfm_msg"), invcmd);
    app.set_i16("c_d", 0);
    app.set_i16("s_d", 77);
    app.set_i16("d", 0);
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(app.i16("c_d"), 0);
    EXPECT_EQ(app.i16("s_d"), 77);

    // Every other type with a value runs on every change, 0 included.
    app.set_i16("a", 0);
    ASSERT_TRUE(app.wait_value("c_a", "1"));
    EXPECT_EQ(app.i16("s_a"), -1);
    double zero = 0.0;
    tag_ref f = kt6::ref("f");
    ASSERT_EQ(kernel_write(KS_TOOL, &f, 1, &zero), 0);
    ASSERT_TRUE(app.wait_value("c_f", "1"));
    int32_t lv = 0;
    tag_ref l = kt6::ref("l");
    ASSERT_EQ(kernel_write(KS_TOOL, &l, 1, &lv), 0);
    ASSERT_TRUE(app.wait_value("c_l", "1"));
    app.set_text("m", "");
    ASSERT_TRUE(app.wait_value("c_m", "1"));
    app.set_i16("c_m", 0);
    app.set_text("m", "again");
    ASSERT_TRUE(app.wait_value("c_m", "1"));

    // A tag without value holds nothing to write: the kernel refuses it,
    // and its command never runs.
    tag_ref n = kt6::ref("n");
    int16_t one = 1;
    EXPECT_NE(kernel_write(KS_TOOL, &n, 1, &one), 0);
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(app.i16("c_n"), 0);
}

// The later-stored command runs first: it sets x to 1 as its completion,
// then the earlier one writes busy and its result (-1) into x.
TEST(WatchTest, LaterStoredCommandRunsFirst) {
    Running r("tag t analog\ntag x analog\ntag done digital\n",
              "8 trigger=t status=x completion=done\n"
              "7 trigger=t completion=x\n");
    ASSERT_TRUE(r.ksfm);
    uint32_t before = r.app.writes("x");
    r.app.set_i16("t", 3);
    ASSERT_TRUE(r.app.wait_value("done", "1"));
    ASSERT_TRUE(r.app.wait_writes("x", before + 3));
    EXPECT_EQ(r.app.i16("x"), -1);
}

TEST(WatchTest, CodesOutOfRangeGiveInvcmd) {
    Running r("tag t1 digital\ntag t2 digital\ntag s1 analog\ntag s2 analog\ntag c1 digital\ntag c2 digital\n",
              "7 trigger=t1 status=s1 completion=c1\n"
              "-1 trigger=t2 status=s2 completion=c2\n");
    ASSERT_TRUE(r.ksfm);
    std::string invcmd = kt6::text_of("INVCMD") + std::string(": ");
    for (const char* k : {"1", "2"}) {
        std::string t = std::string("t") + k, s = std::string("s") + k, c = std::string("c") + k;
        r.app.set_text("ksfm_msg", "");
        r.app.set_i16(t.c_str(), 1);
        ASSERT_TRUE(r.app.wait_value(c.c_str(), "1"));
        EXPECT_EQ(r.app.i16(s.c_str()), -1);
        EXPECT_EQ(r.app.text("ksfm_msg"), invcmd);
    }
}

// A change of a DIR command's position tag refreshes its window: status 1,
// then the window's result, completion 1; the listing itself is not run.
// A TYPE command's digital position tag gets no link.
TEST(WatchTest, ScrollLinkRefreshesTheWindow) {
    Running r("tag go digital\ntag pos analog\ntag st analog\ntag done digital\n"
              "tag l1 message\ntag l2 message\ntag l3 message\n"
              "tag tgo digital\ntag tpos digital\ntag tst analog\ntag sentinel digital\ntag c_sentinel digital\n",
              "DIR trigger=go position=pos source=x status=st completion=done lines=l1,l2,l3\n"
              "TYPE trigger=tgo position=tpos source=y status=tst lines=l1\n"
              "9 trigger=sentinel completion=c_sentinel\n");
    ASSERT_TRUE(r.ksfm);
    kt6::App& app = r.app;
    // The DIR command's output file, where the task looks for it.
    kernel_task_entry e{};
    int16_t id = -1;
    for (int i = 0; i < KS_MAX_TASKS; ++i)
        if (kernel_task_at(i, &e) == 1 && std::string(e.name) == "KSFM") id = e.id;
    ASSERT_GE(id, 0);
    char name[32];
    ct_file_name("operator", id >> 8, 0, name, sizeof name);
    std::string spool = app.app() + "/NODE1/shared/operator/spool";
    std::filesystem::create_directories(spool);
    kstest::write_file(spool + "/" + name, "one\ntwo\nthree\nfour\nfive\n");

    uint32_t st_writes = app.writes("st");
    app.set_i16("pos", 2);
    ASSERT_TRUE(app.wait_value("done", "1"));
    EXPECT_EQ(app.writes("st"), st_writes + 2);  // busy, then the result
    EXPECT_EQ(app.i16("st"), 0);
    EXPECT_EQ(app.text("l1"), "three");
    EXPECT_EQ(app.text("l2"), "four");
    EXPECT_EQ(app.text("l3"), "five");

    app.set_i16("done", 0);
    app.set_i16("pos", 4);
    ASSERT_TRUE(app.wait_value("done", "1"));
    EXPECT_EQ(app.i16("st"), 3);
    EXPECT_EQ(app.text("l1"), "five");
    EXPECT_EQ(app.text("l2"), "");
    EXPECT_EQ(app.text("l3"), "");
    EXPECT_EQ(app.text("ksfm_msg"), kt6::text_of("RUNNING"));  // no command ran

    uint32_t tst_writes = app.writes("tst");
    app.set_i16("tpos", 1);
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(app.writes("tst"), tst_writes);
}
