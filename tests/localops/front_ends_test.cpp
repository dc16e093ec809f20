// The command front ends: routing, the refusals made before any file is
// touched (message, task status), and remote routes while the network is
// not started.
#include "tests/localops/local_env.h"

#include "remote/remote.h"

#include <cerrno>
#include <filesystem>

namespace {

using front_end = int (*)(cmd_args*);

// Zeroed command arguments with the code and both texts copied in by ks_copy.
cmd_args args_of(int code, const std::string& src, const std::string& dst) {
    cmd_args a{};
    a.code = code;
    ks_copy(a.source, src);
    ks_copy(a.destination, dst);
    return a;
}

// Sets Thisname for the scope of one test and empties it on leaving, so later tests see no node
// name.
struct node_name {
    explicit node_name(const char* name) { ks_copy(Thisname, name); }
    ~node_name() { Thisname[0] = '\0'; }
};

}  // namespace

// The same file given twice, once through this node's "\\THISNODE" prefix, and an empty
// destination are all refused before any file is opened.
TEST_F(LocalOps, SameFileCopyIsRefusedBeforeAnyOpen) {
    node_name here("THISNODE");
    struct { const char* src; const char* dst; const char* detail; } cases[] = {
        {"C:\\X.TXT", "C:\\X.TXT", "C:\\X.TXT"},
        {"\\\\THISNODE\\DATA\\F", "DATA\\F", "DATA\\F"},
        {"DATA\\F", "\\\\THISNODE\\DATA\\F", "DATA\\F"},
        {"C:\\X.TXT", "", ""},
    };
    for (auto& t : cases) {
        cmd_args a = args_of(CMD_COPY, t.src, t.dst);
        // Arms a fault on the first open. If the refusal comes first, the fault never fires, which
        // the next check confirms.
        sys_fault_arm("open", 1, EIO, true);
        EXPECT_EQ(cmd_copy(&a), LOP_CANTOPEN) << t.src << " " << t.dst;
        EXPECT_FALSE(sys_fault_fired()) << "a file was opened for " << t.dst;
        sys_fault_clear();
        // The message names the plain form of the path, without the node prefix.
        EXPECT_EQ(message(), report("CANTOPEN", t.detail));
        EXPECT_EQ(status(), 0);   // not a notice
    }
}

// Node and print refusals set TASK_NOTICE and report a catalogue message. The print character
// refusal adds the offending character after ": ".
TEST_F(LocalOps, RefusalsSetTheTaskStatus) {
    char difnodes[FM_MSG_CAPACITY];
    msg_format(difnodes, sizeof difnodes, "difnodes", "ss", "N1", "N2");
    struct {
        front_end fe;
        const char* src;
        const char* dst;
        int want;
        std::string message;
    } cases[] = {
        {cmd_copy, "\\\\N1\\A", "\\\\N1\\B", LOP_ACROSS_NODES, msg_text("KSFM_001")},
        {cmd_copy, "\\\\n1\\A", "\\\\N2\\B", LOP_ACROSS_NODES, msg_text("KSFM_001")},
        {cmd_rename, "\\\\N1\\A", "B", LOP_ACROSS_NODES, msg_text("KSFM_004")},
        {cmd_rename, "A", "\\\\N1\\B", LOP_ACROSS_NODES, msg_text("KSFM_004")},
        {cmd_rename, "\\\\N1\\A", "\\\\N2\\A", LOP_ACROSS_NODES, msg_text("KSFM_004")},
        {cmd_print, "F.TXT", "3X", LOP_PRINT_REFUSED, std::string(msg_text("PR_CHAR")) + ": X"},
        {cmd_print, "F.TXT", "LPT:2s/1\\b-", LOP_PRINT_REFUSED, std::string(msg_text("PR_CHAR")) + ": -"},
        {cmd_print, "\\\\N1\\F", "\\\\N2\\1", LOP_PRINT_REFUSED, difnodes},
    };
    for (auto& t : cases) {
        // Clears the status, so TASK_NOTICE can only come from this call.
        set_status(0);
        cmd_args a = args_of(0, t.src, t.dst);
        EXPECT_EQ(t.fe(&a), t.want) << t.src << " " << t.dst;
        EXPECT_EQ(message(), t.message) << t.src << " " << t.dst;
        EXPECT_EQ(status(), TASK_NOTICE) << t.src << " " << t.dst;
    }
}

// Every remote route returns R_NONET. Copy and type report NONETRCV when reading from a node and
// NONETSEND when writing to one; the rest report nothing.
TEST_F(LocalOps, RemoteRoutesFailWhileTheNetworkIsNotStarted) {
    std::string no_recv = report("NONETRCV", ""), no_send = report("NONETSEND", "");
    struct {
        front_end fe;
        const char* src;
        const char* dst;
        std::string message;   // "" : the operation reports nothing
    } cases[] = {
        {cmd_copy, "\\\\N1\\A", "C:\\B", no_recv},
        {cmd_copy, "C:\\A", "\\\\N1\\B", no_send},
        {cmd_type, "\\\\N1\\A", "", no_recv},
        {cmd_rename, "\\\\N1\\A", "\\\\N1\\B", ""},
        {cmd_delete, "\\\\N1\\A", "", ""},
        {cmd_dir, "\\\\N1\\*.*", "", ""},
        {cmd_disk, "\\\\N1\\C", "", ""},
        {cmd_print, "\\\\N1\\F", "LPT:1", ""},
        {cmd_print, "F", "\\\\N1\\1", ""},
        {cmd_print, "\\\\N1\\F", "\\\\N1\\2", ""},
    };
    for (auto& t : cases) {
        clear_message();
        cmd_args a = args_of(0, t.src, t.dst);
        EXPECT_EQ(t.fe(&a), R_NONET) << t.src << " " << t.dst;
        EXPECT_EQ(message(), t.message) << t.src << " " << t.dst;
        // These failures leave the task status at 0.
        EXPECT_EQ(status(), 0);
    }
}

// Paths without a node go to the local rename, copy and delete, and their effects show on disk.
TEST_F(LocalOps, LocalRoutesReachTheLocalOperations) {
    make(c("data/a.txt"), "A");
    cmd_args ren = args_of(CMD_RENAME, "C:\\DATA\\A.TXT", "C:\\DATA\\B.TXT");
    EXPECT_EQ(cmd_rename(&ren), LOP_OK);
    EXPECT_EQ(kstest::read_file(c("data/B.TXT")), "A");

    cmd_args copy = args_of(CMD_COPY, "C:\\DATA\\B.TXT", "C:\\DATA\\C.TXT");
    EXPECT_EQ(cmd_copy(&copy), LOP_OK);
    EXPECT_EQ(kstest::read_file(c("data/C.TXT")), "A");

    cmd_args del = args_of(CMD_DELETE, "C:\\DATA\\C.TXT", "ignored");
    EXPECT_EQ(cmd_delete(&del), LOP_OK);
    EXPECT_FALSE(kstest::file_exists(c("data/C.TXT")));

    // A designation after "LPT:" passes the check; no file matches here.
    cmd_args print = args_of(CMD_PRINT, "C:\\DATA\\*.LOG", "LPT:2B");
    EXPECT_EQ(cmd_print(&print), LOP_CANTOPEN);
    // A pattern matching nothing reports FILENF with the pattern rewritten to forward slashes, and
    // sets no notice.
    EXPECT_EQ(message(), report("FILENF", "C:/DATA/*.LOG"));
    EXPECT_EQ(status(), 0);
}
