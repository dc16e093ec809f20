// The protocol tests' node on the loopback (see proto_env.h).
#include "tests/protocol/proto_env.h"

#include "KSFMLib/ksfmlib.h"
#include "NSIWin/nsi.h"
#include "platform/kernel/kernel.h"
#include "support/support.h"
#include "task/task.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace pt {

// Any failure along the way returns early with ok_ still false, so tests must check ok() first.
// KSRTDB is set before kernel_db_reset and the task registration so that they use the database
// just created.
ProtoEnv::ProtoEnv(const env_options& opt) : opt_(opt) {
    ksfm_port_ = peer::free_port();
    // Both ports are released after being picked, so the second call can return the first port
    // again; the loop rejects that.
    do serv_port_ = peer::free_port();
    while (serv_port_ == ksfm_port_);
    std::string app = dir_ / "app";
    std::filesystem::create_directories(app + "/net");
    // BUFSIZE comes from the options, so the client's packet size matches the one the test gives
    // test_peer.
    kstest::write_file(app + "/net/local", "# this node\nNODE1\nBUFSIZE = " + std::to_string(opt.bufsize) + "\n");
    kstest::write_file(dir_ / "hosts", "127.0.0.1 NODE1\n127.0.0.2 NODE2\n127.0.0.3 NODE3\n");
    std::string services = "KSFMSERV " + std::to_string(serv_port_) + "/tcp\n";
    // With ksfm_service false, the client's own service is left out of the services file.
    if (opt.ksfm_service) services += "KSFM " + std::to_string(ksfm_port_) + "/tcp\n";
    kstest::write_file(dir_ / "services", services);
    setenv("KSHOSTS", (dir_ / "hosts").c_str(), 1);
    setenv("KSSERVICES", (dir_ / "services").c_str(), 1);
    setenv("KSROOT", (kstest::source_dir() + "/runtime").c_str(), 1);
    // Removed so that values from the caller's environment do not reach this node.
    unsetenv("KSPATH");
    unsetenv("SELECT_TIME");

    std::string defs = "env KSAPP " + app +
                       "\nenv KSNAME NODE1\nenv KSDOMAIN shared\nenv KSUSER operator\n"
                       "task KSFM status=ksfm_status message=ksfm_msg\n"
                       "tag ksfm_status analog\ntag ksfm_msg message\n";
    std::string db = dir_ / "app.rtdb";
    char err[256] = "";
    // On failure the err text is dropped and ok_ stays false.
    if (kernel_db_create(db.c_str(), defs.c_str(), err, sizeof err) != 0) return;
    setenv("KSRTDB", db.c_str(), 1);
    kernel_db_reset();
    (void)msg_init("KSFM");
    Task.id = kernel_init_task("KSFM", "Kestrane File Manager");
    if (Task.id < 0 || kernel_get_task_info(Task.id, &Task.info) != 0) return;
    Task.app_dir = Task.info.app_dir;
    Task.status_tag = Task.info.status_tag;
    Task.message_tag = Task.info.message_tag;

    // Reset first so that option values left by an earlier test do not mix with these time-outs.
    fm_options_reset();
    Fm_opts.login_timeout = opt.login_timeout;
    Fm_opts.recv_timeout = opt.recv_timeout;
    Fm_opts.ack_timeout = opt.ack_timeout;
    proto_reset();
    init_net("FMC", 1);
    Proto.ready_wait_ms = opt.ready_wait_ms;
    ok_ = true;
}

// Takes everything down in roughly the reverse order of the constructor: the network first, then
// the configuration, the task, and finally the database.
ProtoEnv::~ProtoEnv() {
    term_net("FMC");
    net_config_reset();
    proto_reset();
    nsi_reset();
    fm_options_reset();
    if (Task.id >= 0) kernel_exit_task(Task.id);
    Task = task_state{0, {}, nullptr, NO_TAG, NO_TAG};
    kernel_db_reset();
}

// A failed read yields "<unreadable>", so a comparison fails with visible text instead of an empty
// string.
std::string ProtoEnv::message() {
    char text[KS_MSG_MAX] = "";
    msg_value v{text, static_cast<uint16_t>(sizeof text), 0};
    if (ks_read(Task.id, &Task.message_tag, 1, &v) != 0) return "<unreadable>";
    return std::string(text, v.length);
}

std::string report_text(const char* key, const std::string& argument) {
    return std::string(msg_text(key)) + ": " + argument;
}

// Each net_wait lasts up to 200 ms; events for other sessions or messages are consumed and
// discarded.
bool wait_event_for(int sid, int msg, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        Netmsg m;
        if (net_wait(m, 200) && m.sid == sid && m.msg == msg) return true;
    }
    return false;
}

std::vector<peer::step> login_steps() { return {{peer::ACCEPT}, {peer::CALLBACK}}; }

// Closes whichever of the two sessions is open, sending no hang-up packet.
void plain_close() {
    if (Proto.write_sid >= 0) netclose(Proto.write_sid);
    if (Proto.read_sid >= 0) netclose(Proto.read_sid);
}

// A missing session and a session in state OSS_FREE both count as closed.
bool session_closed(int sid) {
    const nsi_sess* s = nsi_session(sid);
    return !s || s->os_state == OSS_FREE;
}

}  // namespace pt
