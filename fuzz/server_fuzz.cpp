// Fuzz target: the server's command handling fed by a client sending
// arbitrary packets.  Each input is one whole conversation of the server:
// its call from the client is one end of a socket pair holding the port
// message and the input's packets; its call back reaches a listener of
// this program that reads and drops what the server sends.  The exported
// drive C is a scratch tree, rebuilt for every input, with a link that
// leads out of it; the directory beside it must never change.
//
// Input: chunks of what the client sends, each led by a control byte:
//   0 raw: a length byte and that many bytes, as they are;
//   1 data packet: a count byte, a length byte and the data, sealed with
//     the next sequence number (valid sums);
//   2 answer: a type byte (ACK, NAK, DATA, BUSY, or any value when the
//     high bit is set): the client's send buffer with only the type set;
//   3 command: a letter from the input and a text up to its NUL (or the
//     end), sealed as a data packet with the next sequence number.
#include "fuzz/fuzz_util.h"
#include "fuzz/peer_link.h"

#include "KSFMLib/pkt_format.h"
#include "platform/base/base.h"
#include "server/ksfmserv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int BUF = 64;  // packet size of the conversation
const char* const Letters = "RWSDMLAIXYZH";

std::string Export, Outside;
uint16_t Callback_port;
int Callback_listen = -1;

// Takes the server's calls back and reads them to their end.
void drain_thread() {
    for (;;) {
        int fd = fz::accept_within(Callback_listen, 1000);
        if (fd < 0) continue;
        fz::drain_until_closed(fd, 60000);
        fz::close_abortive(fd);
    }
}

void build_export() {
    std::error_code ec;
    fs::remove_all(Export, ec);
    fz::make_dirs(Export + "/sub");
    fz::write_file(Export + "/a.txt", "alpha\r\n", 7);
    fz::write_file(Export + "/sub/b.txt", "b", 1);
    std::string big(3000, 'x');
    fz::write_file(Export + "/big.dat", big.data(), big.size());
    fs::create_directory_symlink(Outside, Export + "/out", ec);
}

// What is beside the export: names and sizes, to see any change.
std::string outside_state() {
    std::string s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Outside, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        s += it->path().string();
        if (it->is_regular_file(ec)) s += ":" + std::to_string(it->file_size(ec));
        s += "\n";
    }
    return s;
}

bool set_up() {
    const std::string& dir = fz::scratch_dir();
    Export = dir + "/export";
    Outside = dir + "/outside";
    fz::make_dirs(Outside);
    fz::write_file(Outside + "/secret.txt", "secret", 6);
    setenv("KSDRIVES", ("C=" + Export).c_str(), 1);
    // The server's log goes to standard output: not wanted here.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);

    Callback_port = fz::free_port("127.0.0.1");
    Callback_listen = fz::listen_on("127.0.0.1", Callback_port);
    if (Callback_listen < 0) return false;
    std::thread(drain_thread).detach();

    Srv = srv_config{};
    ks_copy(Srv.node, "NODE2");
    inet_pton(AF_INET, "127.0.0.2", &Srv.node_addr);
    Srv.serv_port = htons(fz::free_port("127.0.0.2"));
    Srv.max_conv = SRV_MAX_DEFAULT;
    Srv.bufsize = BUF;
    Srv.print_ok = false;
    return true;
}

std::string client_bytes(fz::reader& r) {
    std::string out;
    std::vector<uint8_t> pkt(BUF, 0);
    pkt[PH_SOH] = PKT_SOH;
    pkt[PH_SOT] = PKT_SOT;
    uint8_t seq = 0;
    auto seal = [&](std::string_view d, int count) {
        std::fill(pkt.begin() + PKT_HDR_LEN, pkt.end(), 0);
        std::memcpy(pkt.data() + PKT_HDR_LEN, d.data(), std::min<size_t>(d.size(), BUF - PKT_HDR_LEN));
        pkt[PH_SOH] = PKT_SOH;
        pkt[PH_SOT] = PKT_SOT;
        pkt_seal(pkt, count, ++seq);
        out.append(reinterpret_cast<const char*>(pkt.data()), pkt.size());
    };
    while (r.n > 0) {
        uint8_t ctl = r.byte();
        switch (ctl & 3) {
        case 0:
            out += r.take(r.byte());
            break;
        case 1: {
            int count = r.byte();
            seal(r.take(r.byte()), count);
            break;
        }
        case 2: {
            uint8_t t = r.byte();
            pkt[PH_TYPE] = t & 0x80 ? t : static_cast<uint8_t>(PKT_ACK + (t & 3));
            out.append(reinterpret_cast<const char*>(pkt.data()), pkt.size());
            break;
        }
        default: {
            std::string cmd(1, Letters[r.byte() % 12]);
            std::string_view rest(reinterpret_cast<const char*>(r.p), r.n);
            size_t end = rest.find('\0');
            cmd += r.take(end == std::string_view::npos ? r.n : end);
            (void)r.byte();  // the NUL
            seal(cmd, static_cast<int>(cmd.size()));
            break;
        }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    static const std::string before = outside_state();
    FUZZ_CHECK(ready);
    build_export();
    fz::reader r{data, size};
    std::string bytes = {static_cast<char>(Callback_port & 0xFF), static_cast<char>(Callback_port >> 8)};
    bytes += client_bytes(r);

    int sv[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
    int big = 1 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    FUZZ_CHECK(fz::send_all(sv[0], bytes.data(), bytes.size()));
    ::shutdown(sv[0], SHUT_WR);
    {
        srv_conv c{};
        c.id = 1;
        c.in.reset(sv[1]);
        inet_pton(AF_INET, "127.0.0.1", &c.peer_addr);
        ks_copy(c.peer, "127.0.0.1");
        c.bufsize = BUF;
        srv_conversation(c);
    }
    ::close(sv[0]);
    FUZZ_CHECK(outside_state() == before);
    return 0;
}
