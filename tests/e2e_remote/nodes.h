// Two nodes on the loopback for the remote commands end to end: NODE1
// (127.0.0.1) runs the real ksfm and ksspool on a tag file of its own,
// NODE2 (127.0.0.2) is either the real ksfmserv with its own drives, tag
// file and ksspool, or a scripted peer.  Commands are fired by kstag
// writes; every child is stopped, killed if need be, and reaped.
#pragma once
#include "platform/kernel/kernel.h"
#include "tests/e2e/child.h"
#include "tests/e2e/node_tags.h"
#include "tests/protocol/peer.h"
#include "tests/testlib/testlib.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace e2r {

namespace fs = std::filesystem;

constexpr int LIMIT_MS = 20000;   // no command of these tests takes nearly this long
constexpr int BUFSIZE = 512;

// NODE1's tags: the task's, the spooler's, and one command of each kind.
inline const char* const Node1_tags =
    "task KSFM status=ksfm_status message=ksfm_msg\n"
    "tag ksfm_status analog\ntag ksfm_msg message\n"
    "tag spool_req message\ntag spool_rep message\n"
    "tag copy_trig digital\ntag copy_src message\ntag copy_dst message\ntag copy_status analog\n"
    "tag copy_done digital\n"
    "tag ren_trig digital\ntag ren_src message\ntag ren_dst message\ntag ren_status analog\n"
    "tag ren_done digital\n"
    "tag del_trig digital\ntag del_src message\ntag del_status analog\ntag del_done digital\n"
    "tag dir_trig digital\ntag dir_src message\ntag dir_pos analog\ntag dir_status analog\n"
    "tag dir_done digital\ntag dl1 message\ntag dl2 message\ntag dl3 message\n"
    "tag type_trig digital\ntag type_src message\ntag type_pos analog\ntag type_status analog\n"
    "tag type_done digital\ntag tl1 message\ntag tl2 message\ntag tl3 message\n"
    "tag prt_trig digital\ntag prt_src message\ntag prt_dst message\ntag prt_status analog\n"
    "tag prt_done digital\n"
    "tag disk_trig digital\ntag disk_src message\ntag disk_status analog\ntag disk_done digital\n";

inline const char* const Node1_commands =
    "COPY trigger=copy_trig source=%s source_tags=copy_src destination=%s destination_tags=copy_dst "
    "status=copy_status completion=copy_done\n"
    "RENAME trigger=ren_trig source=%s source_tags=ren_src destination=%s destination_tags=ren_dst "
    "status=ren_status completion=ren_done\n"
    "DELETE trigger=del_trig source=%s source_tags=del_src status=del_status completion=del_done\n"
    "DIR trigger=dir_trig source=%s source_tags=dir_src destination=ignored position=dir_pos "
    "lines=dl1,dl2,dl3 status=dir_status completion=dir_done\n"
    "TYPE trigger=type_trig source=%s source_tags=type_src destination=ignored position=type_pos "
    "lines=tl1,tl2,tl3 status=type_status completion=type_done\n"
    "PRINT trigger=prt_trig source=%s source_tags=prt_src destination=%s destination_tags=prt_dst "
    "status=prt_status completion=prt_done\n"
    "DISK trigger=disk_trig source=%s source_tags=disk_src status=disk_status completion=disk_done\n";

// NODE2's tags: only what its server and spooler need.
inline const char* const Node2_tags =
    "task KSFMSERV status=srv_status message=srv_msg\n"
    "tag srv_status analog\ntag srv_msg message\n"
    "tag spool_req message\ntag spool_rep message\n";

// A file with its directories.
inline void make(const std::string& path, const std::string& data) { kstest::make_file(path, data); }

// Runs a program with one environment variable set for it alone.
inline int run_with(const char* var, const std::string& value, const std::vector<std::string>& argv,
                    const std::string& out) {
    const char* old = std::getenv(var);
    std::string saved = old ? old : "";
    setenv(var, value.c_str(), 1);
    int rc = kstest::run(argv, out);
    if (old) setenv(var, saved.c_str(), 1);
    else unsetenv(var);
    return rc;
}

class Nodes : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // NODE2 as the real server, with its own spooler.
    void start_server();
    // NODE1's task; its time-outs short, so that a broken conversation
    // ends well within the test's limits.
    void start_ksfm();

    void set(const std::string& name, const std::string& value) { kstest::tag_set(dir.path(), name, value); }
    // Fires a command with its texts; the status once it completed.  The
    // task status and message are cleared first.
    int fire(const std::string& cmd, const std::string& src, const std::string& dst = "") {
        return kstest::fire_command(dir.path(), cmd, src, dst, LIMIT_MS);
    }
    int i16(const char* name) { return kstest::tag_i16(name); }
    std::string text(const char* name) { return kstest::tag_text(name); }
    std::vector<std::string> lines(const char* prefix, int count) { return kstest::tag_lines(prefix, count); }
    // The catalogue text of a key, and a report: text, ": ", argument.
    static std::string catalogue(const std::string& key) { return kstest::catalogue(key); }
    static std::string report(const std::string& key, const std::string& arg) { return catalogue(key) + ": " + arg; }
    std::string output(const char* file) { return kstest::read_file(dir / file); }

    kstest::TempDir dir;
    std::string app1, app2;
    uint16_t serv_port = 0, ksfm_port = 0;
    kstest::child spooler1, spooler2, server, ksfm;
};

}  // namespace e2r
