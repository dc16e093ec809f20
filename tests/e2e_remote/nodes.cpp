// The two loopback nodes of the remote end-to-end tests (see nodes.h).
#include "tests/e2e_remote/nodes.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2r {

namespace {

// Builds the command archive only when commands is not empty; NODE2 gets just the global table.
// Each ksct run is given the node's tag file as KSRTDB and writes its messages to out. The
// function returns false at the first failing run.
bool build_ct(const std::string& db, const std::string& app, const std::string& commands, const std::string& out) {
    fs::create_directories(app + "/shared/ct");
    if (!commands.empty()) {
        kstest::write_file(out + ".cmds", commands);
        if (run_with("KSRTDB", db, {kstest::program("ksct"), "build", out + ".cmds", app + "/shared/ct/ksfm.ct"}, out) !=
            0)
            return false;
    }
    return run_with("KSRTDB", db,
                    {kstest::program("ksct"), "global", app + "/shared/ct/global.ct", "30=spool_req", "31=spool_rep"},
                    out) == 0;
}

// These are the environment lines heading a node's tag definitions; the two nodes differ only in
// their app directory and node name.
std::string env_lines(const std::string& app, const char* node) {
    return "env KSAPP " + app + "\nenv KSNAME " + node + "\nenv KSDOMAIN shared\nenv KSUSER operator\n";
}

}  // namespace

void Nodes::SetUp() {
    app1 = dir / "app1";
    app2 = dir / "app2";
    for (const char* d : {"app1/net", "n1c", "n1d", "n2c", "n2d"}) fs::create_directories(dir / d);
    // Only NODE1 gets a net/local file. Its BUFSIZE is the same value that start_server passes to
    // ksfmserv with --bufsize.
    kstest::write_file(app1 + "/net/local", "NODE1\nBUFSIZE = " + std::to_string(BUFSIZE) + "\n");
    ksfm_port = peer::free_port();
    // The loop draws again until the two ports differ.
    do serv_port = peer::free_port();
    while (serv_port == ksfm_port);
    kstest::write_file(dir / "hosts", "127.0.0.1 NODE1\n127.0.0.2 NODE2\n");
    kstest::write_file(dir / "services",
                       "KSFMSERV " + std::to_string(serv_port) + "/tcp\nKSFM " + std::to_string(ksfm_port) + "/tcp\n");
    setenv("KSHOSTS", (dir / "hosts").c_str(), 1);
    setenv("KSSERVICES", (dir / "services").c_str(), 1);
    setenv("KSROOT", (kstest::source_dir() + "/runtime").c_str(), 1);
    unsetenv("KSPATH");
    unsetenv("SELECT_TIME");

    char err[256] = "";
    std::string db1 = dir / "node1.db", db2 = dir / "node2.db";
    // Both tag files are created, but only node1.db is opened in this process, so i16 and text
    // read NODE1's tags.
    ASSERT_EQ(kernel_db_create(db1.c_str(), (env_lines(app1, "NODE1") + Node1_tags).c_str(), err, sizeof err), 0) << err;
    ASSERT_EQ(kernel_db_create(db2.c_str(), (env_lines(app2, "NODE2") + Node2_tags).c_str(), err, sizeof err), 0) << err;
    ASSERT_TRUE(build_ct(db1, app1, Node1_commands, dir / "ksct1.out")) << output("ksct1.out");
    ASSERT_TRUE(build_ct(db2, app2, "", dir / "ksct2.out")) << output("ksct2.out");
    ASSERT_EQ(kernel_db_open(db1.c_str()), KE_OK);
    setenv("KSRTDB", db1.c_str(), 1);
    // From here on the environment is NODE1's. start_server swaps it to NODE2 only while it forks
    // NODE2's programs.
    setenv("KSDRIVES", ("C=" + dir.path() + "/n1c,D=" + dir.path() + "/n1d").c_str(), 1);

    // The spooler first, as on a node: its idle reply is there before any
    // task prints.
    spooler1 = kstest::child({kstest::program("ksspool"), "-o", dir / "printed1"}, dir / "ksspool1.out");
    ASSERT_TRUE(kstest::wait_until([&] { return text("spool_rep") == "RDY"; }, LIMIT_MS)) << output("ksspool1.out");
}

// ksfm is stopped through kstag and the server with SIGTERM, and each is expected to exit with 0.
// All four children are then killed and reaped, whatever state they are in.
void Nodes::TearDown() {
    if (ksfm.running()) {
        EXPECT_EQ(kstest::run({kstest::program("kstag"), "stop", "KSFM"}), 0);
        EXPECT_EQ(ksfm.wait_exit(LIMIT_MS), 0) << "ksfm did not stop: " << output("ksfm.out");
    }
    if (server.running()) {
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait_exit(LIMIT_MS), 0) << "ksfmserv did not stop: " << output("ksfmserv.out");
    }
    for (kstest::child* c : {&ksfm, &server, &spooler1, &spooler2}) c->kill_and_reap();
    kernel_db_reset();
    for (const char* v : {"KSRTDB", "KSDRIVES", "KSROOT", "KSHOSTS", "KSSERVICES"}) unsetenv(v);
}

void Nodes::start_server() {
    // The children take the environment as it is when they start.
    std::string db1 = getenv("KSRTDB"), drives1 = getenv("KSDRIVES");
    setenv("KSRTDB", (dir / "node2.db").c_str(), 1);
    setenv("KSDRIVES", ("C=" + dir.path() + "/n2c,D=" + dir.path() + "/n2d").c_str(), 1);
    spooler2 = kstest::child({kstest::program("ksspool"), "-o", dir / "printed2"}, dir / "ksspool2.out");
    // NODE2's spooler answers before its server takes a print.
    ASSERT_TRUE(kstest::wait_until(
        [&] {
            // NODE2's tags cannot be read from this process, so kstag is run instead; it still
            // inherits node2.db, because the environment is not yet restored.
            return kstest::run({kstest::program("kstag"), "get", "spool_rep"}, dir / "kstag2.out") == 0 &&
                   output("kstag2.out").find("spool_rep=RDY") != std::string::npos;
        },
        LIMIT_MS))
        << output("ksspool2.out");
    server = kstest::child({kstest::program("ksfmserv"), "--node", "NODE2", "--allow", "NODE1", "--bufsize",
                            std::to_string(BUFSIZE)},
                           dir / "ksfmserv.out");
    setenv("KSRTDB", db1.c_str(), 1);
    setenv("KSDRIVES", drives1.c_str(), 1);
    // Ready once it takes calls on its port.
    ASSERT_TRUE(kstest::wait_until(
        [&] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(serv_port);
            a.sin_addr.s_addr = htonl(0x7F000002);
            bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            return up || !server.running();
        },
        LIMIT_MS));
    // wait_exit(0) gives -1 only while the server is still running; any other value means it ended
    // and the test fails with its output.
    ASSERT_EQ(server.wait_exit(0), -1) << "ksfmserv ended: " << output("ksfmserv.out");
}

void Nodes::start_ksfm() {
    ksfm = kstest::child({kstest::program("ksfm"), "-g3", "-r2", "-a5"}, dir / "ksfm.out");
    ASSERT_TRUE(kstest::wait_until([&] { return i16("ksfm_status") == 1; }, LIMIT_MS))
        << output("ksfm.out") << text("ksfm_msg");
}

}  // namespace e2r
