// The program's start and end: "RUNNING" and status 1, the shutdown on a
// termination request, every fatal key of the command table, and a
// registration the kernel refuses.
#include "support/support.h"
#include "task/task.h"
#include "tests/task/harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char* const Go = "tag go digital\n";
const char* const OneCommand = "COPY trigger=go source=a destination=b\n";

// Writes an archive of the given tables (header length, record size).
bool write_archive(const std::string& path, std::initializer_list<std::pair<uint32_t, uint32_t>> sizes) {
    std::vector<std::vector<uint8_t>> headers;
    std::vector<ct_table_out> tables;
    for (auto [hl, rs] : sizes) {
        headers.emplace_back(hl, 0);
        std::vector<uint8_t>& h = headers.back();
        if (hl >= 6) ct_put_tag_ref(h.data() + 2, kt6::ref("go"));
        if (hl >= 10) ct_put_tag_ref(h.data() + 6, NO_TAG);
    }
    for (size_t i = 0; i < headers.size(); ++i) {
        ct_table_out t{};
        t.header = headers[i].data();
        t.header_length = static_cast<uint32_t>(headers[i].size());
        t.record_size = (sizes.begin() + i)->second;
        tables.push_back(t);
    }
    std::string bytes;
    if (ct_encode(tables.data(), static_cast<uint32_t>(tables.size()), CT_VERSION_WIDE, bytes) != CTW_OK) return false;
    return ct_write_file(path.c_str(), bytes) == CTW_OK;
}

}  // namespace

TEST(StartupTest, RunsUntilStoppedByKstag) {
    kt6::App app(Go);
    ASSERT_TRUE(app.ok());
    ASSERT_EQ(app.build_ct(OneCommand), 0);
    kt6::Program ksfm(app, "ksfm", {});
    ASSERT_TRUE(app.wait_value("ksfm_status", "1"));
    EXPECT_EQ(app.text("ksfm_msg"), kt6::text_of("RUNNING"));
    std::string out;
    ASSERT_EQ(kt6::run(app, "kstag", {"stop", "KSFM"}, &out), 0) << out;
    EXPECT_EQ(ksfm.wait(), 0);
    EXPECT_EQ(app.i16("ksfm_status"), 0);
    EXPECT_EQ(app.text("ksfm_msg"), kt6::text_of("shutdown"));
}

TEST(StartupTest, SignalEndsTheTaskTheSameWay) {
    kt6::App app(Go);
    ASSERT_TRUE(app.ok());
    ASSERT_EQ(app.build_ct(OneCommand), 0);
    kt6::Program ksfm(app, "ksfm", {});
    ASSERT_TRUE(app.wait_value("ksfm_status", "1"));
    ASSERT_TRUE(ksfm.signal(SIGTERM));
    EXPECT_EQ(ksfm.wait(), 0);
    EXPECT_EQ(app.i16("ksfm_status"), 0);
    EXPECT_EQ(app.text("ksfm_msg"), kt6::text_of("shutdown"));
}

// A task that is asked to stop before it runs still announces itself
// first; with no trigger at all it waits on an empty list until then.
TEST(StartupTest, EmptyTriggerListWaitsForTheStop) {
    kt6::App app(Go);
    ASSERT_TRUE(app.ok());
    ASSERT_EQ(app.build_ct("COPY source=a destination=b\nDELETE source=c\n"), 0);
    kt6::Program ksfm(app, "ksfm", {});
    ASSERT_TRUE(app.wait_value("ksfm_status", "1"));
    EXPECT_EQ(kernel_request_term("KSFM"), 1);
    EXPECT_EQ(ksfm.wait(), 0);
    EXPECT_EQ(app.text("ksfm_msg"), kt6::text_of("shutdown"));
}

struct FatalCase {
    const char* name;
    bool domain;
    bool user;
    int archive;   // 0 none, 1 one good command, 2 no table, 3 record size 8, 4 index cut off
    const char* key;
};

TEST(StartupTest, FatalKeysEndTheTask) {
    const FatalCase cases[] = {
        {"no KSDOMAIN", false, true, 1, "NODOMAIN"},
        {"no KSUSER", true, false, 1, "NOUSER"},
        {"no archive", true, true, 0, "NOCT"},
        {"no table", true, true, 2, "EMPTYCT"},
        {"record size 8", true, true, 3, "BADCTSIZE"},
        {"index cut off", true, true, 4, "READCT"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        kt6::App app(Go, c.domain, c.user);
        ASSERT_TRUE(app.ok());
        std::string ct = app.app() + "/shared/ct/ksfm.ct";
        bool made = true;
        if (c.archive == 1) made = app.build_ct(OneCommand) == 0;
        if (c.archive == 2) made = write_archive(ct, {});
        // A good table first: the size check stops the task all the same,
        // and also for a table without records.
        if (c.archive == 3) made = write_archive(ct, {{150, 4}, {150, 8}});
        if (c.archive == 4) {
            // The header still counts two tables; the second index entry is gone.
            made = write_archive(ct, {{150, 4}, {150, 4}});
            std::string bytes = kstest::read_file(ct);
            if (made) kstest::write_file(ct, bytes.substr(0, CT_HEADER_WIDE + CT_ENTRY_WIDE + 10));
        }
        ASSERT_TRUE(made);
        kt6::Program ksfm(app, "ksfm", {});
        EXPECT_EQ(ksfm.wait(), 0);
        EXPECT_EQ(app.text("ksfm_msg"), kt6::text_of(c.key));
        EXPECT_EQ(app.i16("ksfm_status"), 0);
    }
}

TEST(StartupTest, RefusedRegistrationPrintsInitfail) {
    kt6::App app(Go);
    ASSERT_TRUE(app.ok());
    ASSERT_EQ(app.build_ct(OneCommand), 0);
    // A tag file that is not there: the kernel gives a negative id.
    kt6::Program ksfm(app, "ksfm", {}, {{"KSRTDB", app.dir() + "/missing.rtdb"}});
    EXPECT_EQ(ksfm.wait(), 0);
    kt6::text_of("INITFAIL");  // the catalogue loaded here too
    char want[512];
    msg_format(want, sizeof want, "INITFAIL", "d", -KE_NODB);
    // The catalogue text first, then a line for the operator naming the file.
    std::string out = ksfm.output();
    EXPECT_EQ(out.substr(0, std::strlen(want)), want);
    EXPECT_NE(out.find("cannot register with the tag database " + app.dir() + "/missing.rtdb\n"), std::string::npos) << out;
    EXPECT_EQ(app.text("ksfm_msg"), "");
}
