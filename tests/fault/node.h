// The node of the fault tests: a temporary application with its tag file,
// a command archive built by ksct (COPY and PRINT with their texts in
// message tags), drives C and D, the network configuration of NODE1 with
// hosts and services on the loopback (NODE2 is the server's node), and the
// real ksfm started on it.  Commands are fired by writing their tags;
// every wait is bounded and every child is killed and reaped at the end.
#pragma once
#include "platform/kernel/kernel.h"
#include "tests/e2e/child.h"
#include "tests/testlib/testlib.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ft {

constexpr int LIMIT_MS = 30000;  // far beyond any time-out the tests set

class Node : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Packet size and send time-out of net/local; call before start_ksfm.
    void net_local(int bufsize, int st_seconds);
    // Starts ksfm with short time-outs (plus environment entries
    // "NAME=VALUE" and options) and waits until it runs.
    void start_ksfm(const std::vector<std::string>& extra_env = {}, const std::vector<std::string>& options = {});
    // Asks ksfm to stop; its exit code within the limit (-1: it did not).
    int stop_ksfm();
    void start_spooler();

    // Fires cmd ("copy", "prt") with its texts and waits (at most ms) for
    // its completion; the status, or INT16_MIN when it did not complete.
    int fire(const std::string& cmd, const std::string& src, const std::string& dst, int ms = LIMIT_MS);
    // Writes the texts and the trigger without waiting.
    void trigger(const std::string& cmd, const std::string& src, const std::string& dst);

    int i16(const char* name);
    std::string text(const char* name);
    void set_text(const char* name, const std::string& value);
    void set_i16(const char* name, int16_t value);
    // The catalogue text of a key, as the task shows it.
    static std::string catalogue(const std::string& key);
    std::string ksfm_output() { return kstest::read_file(dir / "ksfm.out"); }

    kstest::TempDir dir;
    std::string app;
    uint16_t ksfm_port = 0, serv_port = 0;
    kstest::child spooler;
    kstest::child ksfm;
};

// A child that takes the kernel lock and lets it go: true when it could
// within ms (the database is not wedged by a lock left behind).
bool lock_free_within(int ms);

}  // namespace ft
