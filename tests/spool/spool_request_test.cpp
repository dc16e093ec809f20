// spool_request against a real tag file: a stand-in spooler task on a
// thread of the test records each request and answers with a chosen reply.
#include "platform/base/base.h"
#include "support/support.h"
#include "tests/testlib/testlib.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bounds every exchange through the watchdog, so a broken exchange fails instead of hanging.
constexpr int WAIT_LIMIT_S = 20;   // no exchange of these tests takes nearly this long

// Uses EXPECT, so a missing name is reported and NO_TAG is returned while the test goes on.
tag_ref find(const char* name) {
    tag_ref ref = NO_TAG;
    int16_t type;
    EXPECT_EQ(kernel_find_tag(name, &ref, &type), 0) << name;
    return ref;
}

std::string read_text(tag_ref tag) {
    char buf[KS_MSG_MAX + 1];
    msg_value v = {buf, sizeof buf, 0};
    EXPECT_EQ(ks_read(KS_TOOL, &tag, 1, &v), 0);
    return std::string(buf, v.length);
}

// Capacity is one more than the length, for the terminating NUL.
void write_text(tag_ref tag, const std::string& text) {
    msg_value v = {const_cast<char*>(text.data()), static_cast<uint16_t>(text.size() + 1),
                   static_cast<uint16_t>(text.size())};
    ASSERT_EQ(kernel_write(KS_TOOL, &tag, 1, &v), 0);
}

// The global table: identifier and tag of each record.
void write_global(const std::string& app, const std::vector<std::pair<uint32_t, tag_ref>>& ids) {
    // Each record is 8 bytes, low byte first: a 4-byte identifier, then the tag's type and index,
    // 2 bytes each. Identifier 7, for example, begins 07 00 00 00.
    std::string records;
    for (auto& [id, ref] : ids) {
        uint8_t r[8] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24),
                        uint8_t(ref.type), uint8_t(ref.type >> 8), uint8_t(ref.index), uint8_t(ref.index >> 8)};
        records.append(reinterpret_cast<char*>(r), 8);
    }
    // A single table named GLOBAL, written to KSAPP's shared/ct/global.ct, where SetUp's KSAPP
    // (the temporary directory) makes spool_request look.
    ct_table_out t{};
    ks_copy(t.name, "GLOBAL");
    t.records = reinterpret_cast<const uint8_t*>(records.data());
    t.record_size = CT_GLOBAL_RECORD;
    t.record_count = static_cast<uint32_t>(ids.size());
    std::string out;
    ASSERT_EQ(ct_encode(&t, 1, CT_VERSION_WIDE, out), CTW_OK);
    std::filesystem::create_directories(app + "/shared/ct");
    kstest::write_file(app + "/shared/ct/global.ct", out);
}

// A spooler task on a thread: records every request, empties the request
// tag and answers with reply.
class fake_spooler {
public:
    // The task is registered before the thread starts, so serve() never runs with an unset task_.
    fake_spooler(tag_ref req, tag_ref rep, std::string reply) : req_(req), rep_(rep), reply_(std::move(reply)) {
        task_ = kernel_init_task("TSPOOL", "test spooler");
        thread_ = std::thread([this] { serve(); });
    }
    // Terminating TSPOOL makes change_wait return nonzero and serve() return; the task is exited
    // only after the thread has been joined.
    ~fake_spooler() {
        kernel_request_term("TSPOOL");
        thread_.join();
        kernel_exit_task(task_);
    }
    // Returns a copy taken under the lock, since serve() appends from its own thread.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(mu_);
        return seen_;
    }

private:
    // For each non-empty request it records the request, empties spool_req and then writes the
    // reply, in that order.
    void serve() {
        char buf[KS_MSG_MAX + 1];
        for (;;) {
            int index = 0;
            msg_value v = {buf, sizeof buf, 0};
            if (change_wait(task_, &req_, 1, &index, &v) != 0) return;
            // Empty values, including this loop's own clearing write, are not requests and are
            // skipped.
            if (v.length == 0) continue;
            {
                std::lock_guard<std::mutex> g(mu_);
                seen_.emplace_back(buf, v.length);
            }
            msg_value empty = {buf, 1, 0};
            msg_value answer = {reply_.data(), static_cast<uint16_t>(reply_.size() + 1),
                                static_cast<uint16_t>(reply_.size())};
            kernel_write(task_, &req_, 1, &empty);
            kernel_write(task_, &rep_, 1, &answer);
        }
    }
    tag_ref req_, rep_;
    std::string reply_;
    int16_t task_;
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> seen_;
};

// Asks the client task to stop if an exchange outlives the limit, so a
// broken exchange fails the test instead of hanging it.
class watchdog {
public:
    // The predicate covers both a spurious wake-up and a done_ set before the wait began; only a
    // real time-out asks TCLIENT to stop, which ends a blocked spool_request.
    watchdog() : thread_([this] {
        std::unique_lock<std::mutex> g(mu_);
        if (!cv_.wait_for(g, std::chrono::seconds(WAIT_LIMIT_S), [this] { return done_; }))
            kernel_request_term("TCLIENT");
    }) {}
    // done_ is set under the lock before the notify, so the thread cannot miss it.
    ~watchdog() {
        {
            std::lock_guard<std::mutex> g(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

class SpoolRequest : public ::testing::Test {
protected:
    // The counter tag is an analog tag, for giving the reply identifier a tag of the wrong type.
    // spool_reset clears the lookup kept in Spool between tests.
    void SetUp() override {
        std::string defs = "env KSAPP " + dir.path() + "\nenv KSDOMAIN Shared\n" +
                           "tag spool_req message\ntag spool_rep message\ntag counter analog\n";
        char err[256] = "";
        ASSERT_EQ(kernel_db_create((dir / "tags.db").c_str(), defs.c_str(), err, sizeof err), 0) << err;
        ASSERT_EQ(kernel_db_open((dir / "tags.db").c_str()), KE_OK);
        req = find("spool_req");
        rep = find("spool_rep");
        write_global(dir.path(), {{SPOOL_REQUEST_ID, req}, {SPOOL_REPLY_ID, rep}});
        spool_reset();
    }
    void TearDown() override {
        if (client > 0) kernel_exit_task(client);
        spool_reset();
        kernel_db_reset();
    }
    // The spooler's idle reply is written before the client registers, as a
    // spooler started before the tasks that print does.
    void start_client(bool idle_reply = true) {
        // Written before kernel_init_task, so the reply is already there when the client
        // registers.
        if (idle_reply) write_text(rep, "RDY");
        client = kernel_init_task("TCLIENT", "test client");
        ASSERT_GT(client, 0);
    }

    kstest::TempDir dir;
    tag_ref req = NO_TAG, rep = NO_TAG;
    int16_t client = -1;
};

TEST_F(SpoolRequest, RequestIsFlagsColonDataWithItsLength) {
    start_client();
    fake_spooler spooler(req, rep, "ACK");
    watchdog limit;
    const char block[] = {'a', 'b', '\0', 'c', 'd', 'e', 'f'};
    // 1 + 1 + 1020 = 1022, which must equal SPOOL_REQUEST_MAX.
    std::string max_data(1020, 'x');   // "D" + ":" + 1020 = 1022

    // Each request is the flags, ':', then the data: 1 + 1 + 10 = 12 characters for the first.
    EXPECT_EQ(spool_request(client, "D", "C:\\DIR\\F.X", 0), SPOOL_OK);
    // With length 5 only "ab\0cd" of the block is sent, NUL included: "bl:" plus 5 gives 8 bytes.
    EXPECT_EQ(spool_request(client, "bl", block, 5), SPOOL_OK);
    EXPECT_EQ(spool_request(client, "B", "C:\\A.TXT", 3), SPOOL_OK);   // B alone: the text, whole
    // Null flags and data still send a request, just the ':'.
    EXPECT_EQ(spool_request(client, nullptr, nullptr, 0), SPOOL_OK);
    EXPECT_EQ(spool_request(client, "D", max_data.c_str(), 0), SPOOL_OK);

    auto seen = spooler.requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "D:C:\\DIR\\F.X");
    EXPECT_EQ(seen[0].size(), 12u);
    EXPECT_EQ(seen[1], std::string("bl:ab\0cd", 8));
    EXPECT_EQ(seen[2], "B:C:\\A.TXT");
    EXPECT_EQ(seen[3], ":");
    EXPECT_EQ(seen[4].size(), SPOOL_REQUEST_MAX);
    // Empty at the end because the fake spooler clears the tag after each request.
    EXPECT_EQ(read_text(req), "");
}

TEST_F(SpoolRequest, OneCharacterTooLongIsRefusedWithoutTouchingTheTags) {
    start_client();
    fake_spooler spooler(req, rep, "ACK");
    // 1 + 1 + 1021 = 1023, one over the limit, whether the data goes as text or as a block of
    // 1021.
    std::string data(1021, 'x');
    EXPECT_EQ(spool_request(client, "D", data.c_str(), 0), SPOOL_TOOLONG);
    EXPECT_EQ(spool_request(client, "BL", data.c_str(), 1021), SPOOL_TOOLONG);
    EXPECT_EQ(read_text(req), "");
    EXPECT_EQ(read_text(rep), "RDY");
    EXPECT_TRUE(spooler.requests().empty());
}

TEST_F(SpoolRequest, ReplyDecidesTheResult) {
    // "ACK" as a prefix is enough ("ACKED" too); "NAK" followed by a number gives that number;
    // "NAK" alone, "RDY" and lower case give SPOOL_NOREPLY.
    struct { const char* reply; int want; } cases[] = {
        {"ACK", SPOOL_OK}, {"ACKED", SPOOL_OK}, {"NAK3", 3}, {"NAK9", 9}, {"NAK", SPOOL_NOREPLY},
        {"RDY", SPOOL_NOREPLY}, {"ack", SPOOL_NOREPLY},
    };
    start_client();
    for (auto& c : cases) {
        // A new spooler and watchdog for each case, both ended when the iteration ends.
        fake_spooler spooler(req, rep, c.reply);
        watchdog limit;
        EXPECT_EQ(spool_request(client, "2", "C:\\F.TXT", 0), c.want) << c.reply;
    }
}

TEST_F(SpoolRequest, EarlierReplyWritesAreNotTakenForTheAnswer) {
    start_client(false);
    // Both writes happen after registration, yet the client must take neither as its answer and
    // wait for the ACK written after its request.
    write_text(rep, "RDY");   // the spooler's idle text, written after the client registered
    write_text(rep, "NAK2");  // and an answer meant for another task
    fake_spooler spooler(req, rep, "ACK");
    watchdog limit;
    EXPECT_EQ(spool_request(client, "D", "C:\\F.TXT", 0), SPOOL_OK);
    EXPECT_EQ(spooler.requests().size(), 1u);
}

TEST_F(SpoolRequest, EmptyReplyTagGivesMinusTwoWithoutWriting) {
    // No idle reply was written, so spool_rep is still empty.
    start_client(false);
    EXPECT_EQ(spool_request(client, "D", "C:\\F.TXT", 0), SPOOL_NOTAGS);
    EXPECT_EQ(read_text(req), "");
    // The tags were found; the refusal comes from the empty reply tag alone.
    EXPECT_TRUE(Spool.ready);   // the set-up itself succeeded
}

TEST_F(SpoolRequest, WaitsUntilTheRequestTagIsFree) {
    // Written before the fake spooler exists, so it is never recorded as a request.
    write_text(req, "2:C:\\EARLIER.TXT");   // a request the spooler has not taken yet
    start_client();
    fake_spooler spooler(req, rep, "ACK");
    watchdog limit;
    // Run on another thread because spool_request blocks until spool_req is empty.
    auto result = std::async(std::launch::async, [&] { return spool_request(client, "D", "C:\\F.TXT", 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_text(req), "2:C:\\EARLIER.TXT");   // not written over
    // The fake spooler skips this empty write; the client then writes its own request.
    write_text(req, "");                            // taken now
    EXPECT_EQ(result.get(), SPOOL_OK);
    auto seen = spooler.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "D:C:\\F.TXT");
}

TEST_F(SpoolRequest, MissingOrWrongTagsAreLookedUpAgainOnTheNextRequest) {
    tag_ref counter = find("counter");
    start_client();
    // A lookup that failed is not kept. Each request rereads the table, so a missing reply
    // identifier, a reply tag that is not a message, and a missing table file all give
    // SPOOL_NOTAGS.
    write_global(dir.path(), {{SPOOL_REQUEST_ID, req}});   // 31 missing
    EXPECT_EQ(spool_request(client, "D", "C:\\F.TXT", 0), SPOOL_NOTAGS);
    EXPECT_FALSE(Spool.ready);
    write_global(dir.path(), {{SPOOL_REQUEST_ID, req}, {SPOOL_REPLY_ID, counter}});   // not a message tag
    EXPECT_EQ(spool_request(client, "D", "C:\\F.TXT", 0), SPOOL_NOTAGS);
    EXPECT_FALSE(Spool.ready);
    std::filesystem::remove(dir / "shared/ct/global.ct");
    EXPECT_EQ(spool_request(client, "D", "C:\\F.TXT", 0), SPOOL_NOTAGS);

    // An extra record and the identifiers in another order: the two identifiers are found wherever
    // they are in the table.
    write_global(dir.path(), {{7, counter}, {SPOOL_REPLY_ID, rep}, {SPOOL_REQUEST_ID, req}});
    fake_spooler spooler(req, rep, "ACK");
    watchdog limit;
    EXPECT_EQ(spool_request(client, "D", "C:\\F.TXT", 0), SPOOL_OK);
    EXPECT_TRUE(Spool.ready);
    EXPECT_EQ(spooler.requests().size(), 1u);
}

}  // namespace
