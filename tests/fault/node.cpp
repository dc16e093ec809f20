// The fault tests' node (see node.h).
#include "tests/fault/node.h"
#include "tests/e2e/node_tags.h"

#include "tests/protocol/peer.h"

#include <climits>
#include <filesystem>

namespace fs = std::filesystem;

namespace ft {

namespace {

// Each command's five tags follow the names that fire and trigger build from the command word,
// e.g. "copy" gives copy_trig, copy_src, copy_dst, copy_status and copy_done, so a new command
// needs all five here.
const char* const Tags =
    "task KSFM status=ksfm_status message=ksfm_msg\n"
    "tag ksfm_status analog\ntag ksfm_msg message\n"
    "tag spool_req message\ntag spool_rep message\n"
    "tag copy_trig digital\ntag copy_src message\ntag copy_dst message\ntag copy_status analog\n"
    "tag copy_done digital\n"
    "tag prt_trig digital\ntag prt_src message\ntag prt_dst message\ntag prt_status analog\n"
    "tag prt_done digital\n";

// The tag names in each command line must match those in Tags, or the archive's commands point at
// tags the database lacks.
const char* const Commands =
    "COPY trigger=copy_trig source=%s source_tags=copy_src destination=%s destination_tags=copy_dst "
    "status=copy_status completion=copy_done\n"
    "PRINT trigger=prt_trig source=%s source_tags=prt_src destination=%s destination_tags=prt_dst "
    "status=prt_status completion=prt_done\n";

// The lookup's result is ignored: a name that is not found leaves the caller with NO_TAG.
tag_ref find(const char* name) {
    tag_ref r = NO_TAG;
    (void)kernel_find_tag(name, &r, nullptr);
    return r;
}

}  // namespace

void Node::SetUp() {
    app = dir / "app";
    fs::create_directories(app + "/shared/ct");
    fs::create_directories(app + "/net");
    fs::create_directories(dir / "c");
    fs::create_directories(dir / "d");
    // The env lines come before the tag definitions and fix the application, node, domain and user
    // that the archives and programs run under.
    std::string defs =
        "env KSAPP " + app + "\nenv KSNAME NODE1\nenv KSDOMAIN shared\nenv KSUSER operator\n" + Tags;
    char err[256] = "";
    ASSERT_EQ(kernel_db_create((dir / "tags.db").c_str(), defs.c_str(), err, sizeof err), 0) << err;
    ASSERT_EQ(kernel_db_open((dir / "tags.db").c_str()), KE_OK);
    setenv("KSRTDB", (dir / "tags.db").c_str(), 1);
    setenv("KSDRIVES", ("C=" + dir.path() + "/c,D=" + dir.path() + "/d").c_str(), 1);
    setenv("KSROOT", (kstest::source_dir() + "/runtime").c_str(), 1);
    setenv("SELECT_TIME", "2", 1);
    unsetenv("KSPATH");

    // Free ports are drawn until the two differ, since the services file maps KSFM and KSFMSERV to
    // separate ports.
    ksfm_port = peer::free_port();
    do serv_port = peer::free_port();
    while (serv_port == ksfm_port);
    kstest::write_file(dir / "hosts", "127.0.0.1 NODE1\n127.0.0.2 NODE2\n");
    kstest::write_file(dir / "services", "KSFM " + std::to_string(ksfm_port) + "/tcp\nKSFMSERV " +
                                             std::to_string(serv_port) + "/tcp\n");
    setenv("KSHOSTS", (dir / "hosts").c_str(), 1);
    setenv("KSSERVICES", (dir / "services").c_str(), 1);
    // This sets the defaults of 512-byte packets and a 2-second send time-out; a test may call
    // net_local again before start_ksfm, as the 32768-byte case does.
    net_local(512, 2);

    ASSERT_NO_FATAL_FAILURE(kstest::build_archives(dir.path(), app, Commands));
}

void Node::TearDown() {
    // A running ksfm is asked to stop first so that it ends by its own path; kill_and_reap then
    // covers one that did not, and the spooler.
    if (ksfm.running()) {
        EXPECT_EQ(stop_ksfm(), 0) << "ksfm did not stop: " << ksfm_output();
    }
    ksfm.kill_and_reap();
    spooler.kill_and_reap();
    // The reset and the unset variables keep one test's database and environment out of the next.
    kernel_db_reset();
    for (const char* v : {"KSRTDB", "KSDRIVES", "KSROOT", "KSHOSTS", "KSSERVICES", "SELECT_TIME"}) unsetenv(v);
}

void Node::net_local(int bufsize, int st_seconds) {
    kstest::write_file(app + "/net/local", "NODE1\nBUFSIZE=" + std::to_string(bufsize) +
                                               "\nST=" + std::to_string(st_seconds) + "\n");
}

void Node::start_ksfm(const std::vector<std::string>& extra_env, const std::vector<std::string>& options) {
    // A child of its own so that the environment entries reach only ksfm.
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), extra_env.begin(), extra_env.end());
    // With extra_env {"KS_FAULT=write:1:28"} the child runs "/usr/bin/env KS_FAULT=write:1:28 ksfm
    // -a2 -g1 -r1" and then the options.
    argv.insert(argv.end(), {kstest::program("ksfm"), "-a2", "-g1", "-r1"});
    argv.insert(argv.end(), options.begin(), options.end());
    // The status is cleared first so that the wait sees this task's 1 and not one left by an
    // earlier task.
    set_i16("ksfm_status", 0);
    ksfm = kstest::child(argv, dir / "ksfm.out");
    ASSERT_TRUE(kstest::wait_until([&] { return i16("ksfm_status") == 1; }, LIMIT_MS))
        << ksfm_output() << text("ksfm_msg");
}

int Node::stop_ksfm() {
    // -1 means kstag could not send the stop; otherwise the result is wait_exit's.
    if (kstest::run({kstest::program("kstag"), "stop", "KSFM"}) != 0) return -1;
    return ksfm.wait_exit(LIMIT_MS);
}

void Node::start_spooler() {
    // The reply is cleared so that the wait sees only what this spooler writes: a non-empty reply
    // with no request pending.
    set_text("spool_rep", "");
    spooler = kstest::child({kstest::program("ksspool"), "-o", dir / "printed"}, dir / "ksspool.out");
    // Ready ("RDY"), or the answer to a request left waiting in its tag.
    ASSERT_TRUE(kstest::wait_until([&] { return !text("spool_rep").empty() && text("spool_req").empty(); }, LIMIT_MS))
        << kstest::read_file(dir / "ksspool.out");
}

void Node::trigger(const std::string& cmd, const std::string& src, const std::string& dst) {
    // Done is cleared and status set to INT16_MIN so that an earlier completion is not taken for
    // this one.
    set_i16((cmd + "_done").c_str(), 0);
    set_i16((cmd + "_status").c_str(), INT16_MIN);
    set_text("ksfm_msg", "");
    set_text((cmd + "_src").c_str(), src);
    set_text((cmd + "_dst").c_str(), dst);
    // Writing 0 before 1 means that a trigger left at 1 by an earlier command still changes.
    set_i16((cmd + "_trig").c_str(), 0);
    set_i16((cmd + "_trig").c_str(), 1);
}

int Node::fire(const std::string& cmd, const std::string& src, const std::string& dst, int ms) {
    trigger(cmd, src, dst);
    if (!kstest::wait_until([&] { return i16((cmd + "_done").c_str()) == 1; }, ms)) {
        ADD_FAILURE() << cmd << " did not complete; " << ksfm_output();
        // INT16_MIN is returned after a recorded failure, and no test expects it as a status.
        return INT16_MIN;
    }
    return i16((cmd + "_status").c_str());
}

int Node::i16(const char* name) {
    tag_ref r = find(name);
    int16_t v = INT16_MIN;
    (void)ks_read(KS_TOOL, &r, 1, &v);
    return v;
}

std::string Node::text(const char* name) {
    tag_ref r = find(name);
    char buf[KS_MSG_MAX + 1];
    msg_value v{buf, sizeof buf, 0};
    // On a failed read a marker text is returned, so text comparisons fail with a readable value.
    if (ks_read(KS_TOOL, &r, 1, &v) != 0) return "<unreadable>";
    return std::string(buf, v.length);
}

void Node::set_text(const char* name, const std::string& value) {
    tag_ref r = find(name);
    std::string copy = value;
    // The capacity counts a byte beyond the text; the length is the text's size.
    msg_value v{copy.data(), static_cast<uint16_t>(copy.size() + 1), static_cast<uint16_t>(copy.size())};
    ASSERT_EQ(kernel_write(KS_TOOL, &r, 1, &v), 0) << name;
}

void Node::set_i16(const char* name, int16_t value) {
    tag_ref r = find(name);
    ASSERT_EQ(kernel_write(KS_TOOL, &r, 1, &value), 0) << name;
}

std::string Node::catalogue(const std::string& key) { return kstest::catalogue(key); }

bool lock_free_within(int ms) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child drops the parent's mapping so that its lock attempt goes through a database
        // opened afresh.
        kernel_db_reset();  // the child maps the database afresh
        _exit(kernel_lock(KS_TOOL) == 0 && kernel_unlock(KS_TOOL) == 0 ? 0 : 1);
    }
    if (pid < 0) return false;
    // The parent polls every 10 ms, about 3001 times for 30000 ms; a child still waiting is then
    // killed and reaped, and the result is false.
    for (int waited = 0; waited <= ms; waited += 10) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) && WEXITSTATUS(st) == 0;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

}  // namespace ft
