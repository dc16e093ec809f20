// The remote operations against a scripted server on the loopback: what
// goes on the wire, names from a hostile server kept inside the
// destination directory, a local write failure that leaves the
// conversation in step, over-long arguments refused before any login, and
// a stopped network.
#include "KSFMLib/ksfmlib.h"
#include "KSFMLib/pkt_format.h"
#include "platform/base/base.h"
#include "remote/remote.h"
#include "support/support.h"
#include "task/task.h"
#include "tests/protocol/proto_env.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace peer;
namespace fs = std::filesystem;

namespace {

using script = std::vector<step>;

using pt::add;

// The server's side of one accepted command: ready, the command and its
// acknowledgement, the reply "Y" and the client's acknowledgement.
script accepted() { return {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {DATA, 1, "Y"}, {RECV}}; }
// One data packet of the server, answered by the client.
script data(const std::string& bytes) { return {{DATA, static_cast<int>(bytes.size()), bytes}, {RECV}}; }
script end_of_data() { return data(""); }
// A status packet: the value in two bytes, low first.
script status(int v) { return data(std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}); }
// One data packet of the client, acknowledged by the server.
script take() { return {{RECV}, {ANSWER, PKT_ACK}}; }
// Ready, the hang-up and its acknowledgement, the client closes.
script ready_hangup() { return {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {WAIT_EOF}}; }

// The client's data packets: their data, count bytes each.
std::vector<std::string> client_data(test_peer& p) {
    std::vector<std::string> out;
    for (const auto& g : p.received()) {
        pkt_hdr h = pkt_hdr_decode(g.bytes);
        if (h.ph_type != PKT_DATA) continue;
        out.emplace_back(reinterpret_cast<const char*>(g.bytes.data()) + PKT_HDR_LEN,
                         static_cast<size_t>(pkt_hdr_count(h)));
    }
    return out;
}

class Remote : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.ok());
        fs::create_directories(dir / "c");
        fs::create_directories(dir / "dst");
        setenv("KSDRIVES", ("C=" + dir.path() + "/c").c_str(), 1);
        fm_message("");
    }
    void TearDown() override {
        sys_fault_clear();
        unsetenv("KSDRIVES");
    }
    // A command field holding text.
    static void field(char (&f)[CMD_TEXT], const std::string& text) { ks_copy(f, text); }

    pt::ProtoEnv env;
    kstest::TempDir dir;
};

TEST_F(Remote, NamesFromTheServerStayInTheDestination) {
    const std::string abs = dir / "abs_x";
    test_peer p(env.bufsize(), env.serv_port());
    ASSERT_TRUE(p.listening());
    script s = pt::login_steps();
    add(s, accepted());
    // An empty name, dots, separators and a drive: none may be written.
    for (std::string bad : {std::string(1, '\0'), std::string(".."), std::string("..\\x"), abs, std::string("C:\\x")})
        add(s, {{DATA, static_cast<int>(bad.empty() ? 1 : bad.size()), bad}, {RECV}});
    add(s, data("ok.txt"));
    add(s, end_of_data());
    add(s, accepted());
    add(s, data("fine"));
    add(s, end_of_data());
    add(s, ready_hangup());
    p.run(s);

    char src[CMD_TEXT], dst[CMD_TEXT];
    field(src, "C:\\DATA\\*.*");
    field(dst, dir / "dst");   // no backslash at its end
    EXPECT_EQ(r_recv(src, dst, "NODE2"), 0);
    ASSERT_TRUE(p.finish()) << p.error();

    EXPECT_EQ(kstest::read_file(dir / "dst/ok.txt"), "fine");
    for (const char* outside : {"x", "abs_x", "c/x", "dst/x"}) EXPECT_FALSE(fs::exists(dir / outside)) << outside;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dst"), fs::directory_iterator{}), 1);
    auto sent = client_data(p);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "WC:\\DATA\\*.*");
    EXPECT_EQ(sent[1], "RC:\\DATA\\ok.txt");
    EXPECT_EQ(sent[2], "H");
    EXPECT_EQ(env.message(), pt::report_text("BADNAME", "C:\\x"));
}

// A local write that fails: the rest of that file is read and answered,
// the conversation ends in order, and a later file still arrives.
TEST_F(Remote, WriteFailureDrainsTheFile) {
    struct {
        const char* src;
        int names;   // 0: a single file
    } cases[] = {{"C:\\DATA\\A.TXT", 0}, {"C:\\DATA\\*.TXT", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        fs::remove_all(dir / "dst");
        fs::create_directories(dir / "dst");
        test_peer q(env.bufsize(), env.serv_port());
        ASSERT_TRUE(q.listening());
        script s = pt::login_steps();
        add(s, accepted());
        if (c.names) {
            add(s, data("a.txt"));
            add(s, data("b.txt"));
            add(s, end_of_data());
            add(s, accepted());
        }
        add(s, data("first packet of a"));
        add(s, data("second packet of a"));
        add(s, end_of_data());
        if (c.names) {
            add(s, accepted());
            add(s, data("bee"));
            add(s, end_of_data());
        }
        add(s, ready_hangup());
        q.run(s);

        char src[CMD_TEXT], dst[CMD_TEXT];
        field(src, c.src);
        field(dst, c.names ? dir / "dst\\" : dir / "dst/a.txt");
        sys_fault_arm("write", 1, ENOSPC);
        EXPECT_EQ(r_recv(src, dst, "NODE2"), R_WRITEFAIL);
        sys_fault_clear();
        ASSERT_TRUE(q.finish()) << q.error();
        EXPECT_EQ(client_data(q).back(), "H");
        EXPECT_EQ(kstest::read_file(dir / "dst/a.txt"), "");
        if (c.names) {
            EXPECT_EQ(kstest::read_file(dir / "dst/b.txt"), "bee");
        }
        EXPECT_EQ(env.message(), pt::report_text("FILEWRITE", dst + std::string(c.names ? "a.txt" : "")));
    }
}

// Files on the boundaries of the data area, sent singly: the data packets
// and the end-of-data packet that follow the command.
TEST_F(Remote, SendSplitsFilesIntoFullPackets) {
    const int area = env.bufsize() - PKT_HDR_LEN;
    for (int size : {0, area, area + 1}) {
        SCOPED_TRACE(size);
        std::string body(static_cast<size_t>(size), 'x');
        for (int i = 0; i < size; ++i) body[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
        kstest::write_file(dir / "c/f.bin", body);
        size_t packets = static_cast<size_t>((size + area - 1) / area);
        test_peer p(env.bufsize(), env.serv_port());
        ASSERT_TRUE(p.listening());
        script s = pt::login_steps();
        add(s, accepted());
        for (size_t i = 0; i <= packets; ++i) add(s, take());
        add(s, ready_hangup());
        p.run(s);

        char src[CMD_TEXT], dst[CMD_TEXT];
        field(src, "C:\\F.BIN");
        field(dst, "D:\\IN\\F.BIN");
        EXPECT_EQ(r_send(src, dst, "NODE2"), 0);
        ASSERT_TRUE(p.finish()) << p.error();
        auto sent = client_data(p);
        ASSERT_EQ(sent.size(), packets + 3);   // command, data, end of data, hang-up
        EXPECT_EQ(sent[0], "SD:\\IN\\F.BIN");
        std::string joined;
        for (size_t i = 1; i <= packets; ++i) joined += sent[i];
        EXPECT_EQ(joined, body);
        if (packets) {
            EXPECT_EQ(sent[1].size(), static_cast<size_t>(std::min(size, area)));
        }
        EXPECT_EQ(sent[packets + 1], "");
        EXPECT_EQ(sent[packets + 2], "H");
    }
}

// Three files matched, the second cannot be opened: it is reported and
// skipped, the other two go.  A pattern that finds only directories logs
// in and out without a command.
TEST_F(Remote, WildcardSendSkipsAFileThatCannotBeOpened) {
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) kstest::write_file(dir / (std::string("c/") + name), name);
    fs::create_directories(dir / "c/only.dir");
    {
        test_peer p(env.bufsize(), env.serv_port());
        ASSERT_TRUE(p.listening());
        script s = pt::login_steps();
        for (int i = 0; i < 2; ++i) {
            add(s, accepted());
            add(s, take());   // the file's one data packet
            add(s, take());   // end of data
        }
        add(s, ready_hangup());
        p.run(s);
        char src[CMD_TEXT], dst[CMD_TEXT];
        field(src, "C:\\*.DAT");
        field(dst, "D:\\IN");
        sys_fault_arm("open", 2, EACCES);
        EXPECT_EQ(r_send(src, dst, "NODE2"), 0);
        sys_fault_clear();
        ASSERT_TRUE(p.finish()) << p.error();
        EXPECT_EQ(client_data(p), (std::vector<std::string>{"SD:\\IN\\a.dat", "a.dat", "", "SD:\\IN\\c.dat", "c.dat",
                                                            "", "H"}));
        EXPECT_EQ(env.message(), pt::report_text("CANTOPEN", "C:\\b.dat"));
    }
    {
        test_peer p(env.bufsize(), env.serv_port());
        ASSERT_TRUE(p.listening());
        script s = pt::login_steps();
        add(s, ready_hangup());
        p.run(s);
        char src[CMD_TEXT], dst[CMD_TEXT];
        field(src, "C:\\ONLY*");
        field(dst, "D:\\IN\\");
        EXPECT_EQ(r_send(src, dst, "NODE2"), 0);
        ASSERT_TRUE(p.finish()) << p.error();
        EXPECT_EQ(client_data(p), (std::vector<std::string>{"H"}));
    }
}

// Arguments one character over their limits are refused before any login;
// at the limits they go out whole.
TEST_F(Remote, ArgumentLimits) {
    const int cmd_max = env.bufsize() - 10;
    const std::string p63(63, 'o'), p64(64, 'n'), p97(97, 'f'), p98(98, 'f');
    const std::string wide(static_cast<size_t>(cmd_max + 1), 'w');
    struct {
        const char* what;
        int (*run)(const std::string&, const std::string&);
        std::string a, b;
        std::string argument;   // as it would have gone out
    } refused[] = {
        {"rename", [](const std::string& a, const std::string& b) { return r_ren(a.c_str(), b.c_str(), "NODE2"); },
         p63, p64, p63 + " " + p64},
        {"print on node", [](const std::string& a, const std::string& b) { return r_print_on_node(a.c_str(), b.c_str(), "NODE2"); },
         "1", p98, "1 " + p98},
        {"delete", [](const std::string& a, const std::string&) { return r_del(a.c_str(), "NODE2"); }, wide, "", wide},
        {"disk", [](const std::string& a, const std::string&) { return r_disk(a.c_str(), "NODE2"); }, wide, "", wide},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        fm_message("");
        EXPECT_EQ(c.run(c.a, c.b), REMOTE_REFUSED);
        EXPECT_EQ(Proto.write_sid, -1);   // no login was tried
        EXPECT_EQ(env.message(), pt::report_text("ARGLONG", c.argument).substr(0, FM_ERROR_MAX));
    }

    test_peer p(env.bufsize(), env.serv_port());
    ASSERT_TRUE(p.listening());
    script s = pt::login_steps();
    add(s, accepted());
    add(s, ready_hangup());
    add(s, pt::login_steps());
    add(s, accepted());
    add(s, status(0));
    add(s, ready_hangup());
    p.run(s);
    const std::string p62(62, 'o');
    EXPECT_EQ(r_ren(p62.c_str(), p64.c_str(), "NODE2"), 0);
    EXPECT_EQ(r_print_on_node("1", p97.c_str(), "NODE2"), 0);
    ASSERT_TRUE(p.finish()) << p.error();
    EXPECT_EQ(client_data(p), (std::vector<std::string>{"M" + p62 + " " + p64, "H", "Z1 " + p97, "H"}));
}

// With the network stopped every operation gives -1 at once; the copies
// and the type say why.
TEST_F(Remote, NetworkNotStarted) {
    Net_up = false;
    char a[CMD_TEXT] = "C:\\A", b[CMD_TEXT] = "C:\\B";
    struct {
        const char* what;
        int (*run)(char*, char*);
        const char* key;   // null: nothing reported
    } cases[] = {
        {"recv", [](char* x, char* y) { return r_recv(x, y, "NODE2"); }, "NONETRCV"},
        {"send", [](char* x, char* y) { return r_send(x, y, "NODE2"); }, "NONETSEND"},
        {"type", [](char* x, char*) { return r_type(x, "NODE2"); }, "NONETRCV"},
        {"dir", [](char* x, char*) { return r_dir(x, "NODE2"); }, nullptr},
        {"del", [](char* x, char*) { return r_del(x, "NODE2"); }, nullptr},
        {"ren", [](char* x, char* y) { return r_ren(x, y, "NODE2"); }, nullptr},
        {"disk", [](char* x, char*) { return r_disk(x, "NODE2"); }, nullptr},
        {"print here", [](char* x, char* y) { return r_print_here(y, x, "NODE2"); }, nullptr},
        {"print there", [](char* x, char* y) { return r_print_there(y, x, "NODE2"); }, nullptr},
        {"print on node", [](char* x, char* y) { return r_print_on_node(y, x, "NODE2"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fm_message("unchanged");
        EXPECT_EQ(c.run(a, b), R_NONET);
        EXPECT_EQ(env.message(), c.key ? pt::report_text(c.key, "") : "unchanged");
        EXPECT_EQ(Proto.write_sid, -1);
    }
    Net_up = true;
}

// A local failure in the middle of a print transfer: the rest of the list
// still goes (or is still read and answered), the server's status packet
// is read where it is expected, and the local failure is the result.
TEST_F(Remote, PrintTransferFailuresKeepTheConversationInStep) {
    kstest::write_file(dir / "c/p1.txt", "one");
    struct {
        const char* what;
        const char* fault;
        int expect;
    } cases[] = {
        {"spool file not created", "open", R_CANTOPEN},
        {"spool file not written", "write", R_WRITEFAIL},
        {"local file not read", "read", R_READFAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool here = std::strcmp(c.fault, "read") != 0;
        test_peer p(env.bufsize(), env.serv_port());
        ASSERT_TRUE(p.listening());
        script s = pt::login_steps();
        add(s, accepted());
        if (here) {
            for (const char* f : {"first", "second"}) {
                add(s, data(std::string("C:\\PRN\\") + f));   // header
                add(s, data(std::string("text of ") + f));
                add(s, end_of_data());
            }
            add(s, end_of_data());   // end of the list
        } else {
            add(s, take());   // header
            add(s, take());   // end of data: the read failed
            add(s, take());   // end of the list
        }
        add(s, status(0));
        add(s, ready_hangup());
        p.run(s);

        char src[CMD_TEXT];
        field(src, here ? "C:\\PRN\\*.TXT" : "C:\\P1.TXT");
        sys_fault_arm(c.fault, 1, c.expect == R_CANTOPEN ? EACCES : EIO);
        int rc = here ? r_print_here("1", src, "NODE2") : r_print_there("1", src, "NODE2");
        sys_fault_clear();
        EXPECT_EQ(rc, c.expect);
        ASSERT_TRUE(p.finish()) << p.error();
        auto sent = client_data(p);
        EXPECT_EQ(sent.back(), "H");
        if (!here) {
            ASSERT_EQ(sent.size(), 5u);
            EXPECT_EQ(sent[1], "C:/p1.txt");   // the header: the path as found
        }
    }
}

// A command the server refuses: no ready signal follows, so the operation
// hangs up at once (delete, rename, copies, prints) or closes without a
// hang-up (listing, disk, type).  Waiting for the ready signal instead
// would report "NOMSG" after the ready wait.
TEST_F(Remote, RefusedCommandsEndWithoutWaiting) {
    kstest::write_file(dir / "c/f.txt", "f");
    cmd_entry listing{};
    listing.record.code = CMD_DIR;
    listing.index = 1;
    Cmd_table.current = &listing;
    struct {
        const char* what;
        int (*run)();
        int expect;
        bool hangup;
    } cases[] = {
        {"delete", [] { return r_del("C:\\F", "NODE2"); }, REMOTE_REFUSED, true},
        {"rename", [] { return r_ren("C:\\F", "C:\\G", "NODE2"); }, REMOTE_REFUSED, true},
        {"receive", [] { char a[CMD_TEXT] = "C:\\F", b[CMD_TEXT] = "C:\\G"; return r_recv(a, b, "NODE2"); },
         REMOTE_REFUSED, true},
        {"send", [] { char a[CMD_TEXT] = "C:\\F.TXT", b[CMD_TEXT] = "C:\\G"; return r_send(a, b, "NODE2"); },
         REMOTE_REFUSED, true},
        {"print here", [] { return r_print_here("1", "C:\\F", "NODE2"); }, REMOTE_REFUSED, true},
        {"print there", [] { char a[CMD_TEXT] = "C:\\F.TXT"; return r_print_there("1", a, "NODE2"); },
         REMOTE_REFUSED, true},
        {"print on node", [] { return r_print_on_node("1", "C:\\F", "NODE2"); }, REMOTE_REFUSED, true},
        {"listing", [] { return r_dir("C:\\*.*", "NODE2"); }, REMOTE_REFUSED, false},
        {"disk", [] { return r_disk("C:", "NODE2"); }, REMOTE_NETFAIL, false},
        {"type", [] { return r_type("C:\\F", "NODE2"); }, REMOTE_REFUSED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_peer p(env.bufsize(), env.serv_port());
        ASSERT_TRUE(p.listening());
        script s = pt::login_steps();
        add(s, {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {DATA, 1, "N"}, {RECV}});
        if (c.hangup) add(s, {{RECV}, {ANSWER, PKT_ACK}, {WAIT_EOF}});
        else add(s, {{RECV}});   // the client closes: no further packet comes
        p.run(s);
        EXPECT_EQ(c.run(), c.expect);
        EXPECT_EQ(p.finish(), c.hangup) << p.error();
        auto sent = client_data(p);
        ASSERT_EQ(sent.size(), c.hangup ? 2u : 1u);
        if (c.hangup) {
            EXPECT_EQ(sent[1], "H");
        }
        EXPECT_EQ(env.message(), pt::report_text("LOGIN", "NODE2"));
        EXPECT_TRUE(pt::session_closed(Proto.write_sid));
        EXPECT_TRUE(pt::session_closed(Proto.read_sid));
    }
    Cmd_table.current = nullptr;
}

}  // namespace
