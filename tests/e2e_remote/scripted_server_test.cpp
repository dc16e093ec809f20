// The real ksfm against a scripted NODE2 that says what a real server
// rarely says: a type whose every data packet came but whose status is a
// failure, a listing of no lines at all, and a disk text without a line
// end.
#include "KSFMLib/pkt_format.h"
#include "tests/e2e_remote/nodes.h"

using namespace peer;

namespace {

using script = std::vector<step>;

void add(script& s, const script& more) { s.insert(s.end(), more.begin(), more.end()); }
// Ready, the command and its acknowledgement, the reply "Y" and its answer.
script accepted() { return {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {DATA, 1, "Y"}, {RECV}}; }
script data(const std::string& bytes) { return {{DATA, static_cast<int>(bytes.size()), bytes}, {RECV}}; }
script status(int v) { return data(std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}); }
script ready_hangup() { return {{ANSWER, PKT_ACK}, {RECV}, {ANSWER, PKT_ACK}, {WAIT_EOF}}; }

std::string command_of(const packet& g) {
    pkt_hdr h = pkt_hdr_decode(g.bytes);
    return std::string(reinterpret_cast<const char*>(g.bytes.data()) + PKT_HDR_LEN, static_cast<size_t>(pkt_hdr_count(h)));
}

using ScriptedServer = e2r::Nodes;

TEST_F(ScriptedServer, TypeStatusEmptyListingAndDiskText) {
    const std::string disk_text = "<forty bytes of disk text, no line end.>";
    ASSERT_EQ(disk_text.size(), 40u);
    test_peer p(e2r::BUFSIZE, serv_port);
    ASSERT_TRUE(p.listening());
    script s = {{ACCEPT}, {CALLBACK}};
    add(s, accepted());
    add(s, data("line1\nline2\n"));
    add(s, data(""));
    add(s, status(12));
    add(s, ready_hangup());
    add(s, {{ACCEPT}, {CALLBACK}});
    add(s, accepted());
    add(s, data(""));   // no line at all
    add(s, status(0));
    add(s, ready_hangup());
    add(s, {{ACCEPT}, {CALLBACK}});
    add(s, accepted());
    add(s, data(disk_text));   // the disk text: written out as it came
    add(s, ready_hangup());
    p.run(s);
    start_ksfm();

    set("dl1", "old");
    EXPECT_EQ(fire("type", "\\\\NODE2\\C:\\LOGS\\A.LOG"), 12);
    EXPECT_EQ(lines("tl", 3), (std::vector<std::string>{"line1", "line2", ""}));
    EXPECT_EQ(fire("dir", "\\\\NODE2\\C:\\EMPTY\\*.*"), 3);   // the window runs past the (empty) output
    EXPECT_EQ(lines("dl", 3), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(fire("disk", "\\\\NODE2\\D:"), 0);
    ASSERT_TRUE(p.finish()) << p.error();
    std::string out = output("ksfm.out");
    size_t at = out.find(disk_text);
    ASSERT_NE(at, std::string::npos) << out;
    // No line end added after it.
    EXPECT_TRUE(at + 40 == out.size() || (out[at + 40] != '\n' && out[at + 40] != '\r')) << out;
    std::vector<std::string> cmds;
    for (const auto& g : p.received())
        if (pkt_hdr_decode(g.bytes).ph_type == PKT_DATA) cmds.push_back(command_of(g));
    EXPECT_EQ(cmds, (std::vector<std::string>{"AC:\\LOGS\\A.LOG", "H", "LC:\\EMPTY\\*.*", "H", "ID:", "H"}));
}

}  // namespace
