// The file-manager packet format, shared by the client and the server so
// that both ends build and check packets with the same code: an 8-byte
// header (start bytes, sequence, type, 16-bit data count, two 8-bit sums)
// followed by a data area; every packet is BUFSIZE bytes on the wire.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

constexpr int PKT_HDR_LEN = 8;  // header bytes before the data area

// Header byte offsets.
enum : size_t {
    PH_SOH = 0,    // start of header, PKT_SOH
    PH_SSEQ = 1,   // sender's sequence number of a data packet
    PH_TYPE = 2,   // PKT_ACK ... PKT_BUSY
    PH_COUNT = 3,  // data count, low byte
    PH_RSEQ = 4,   // data count, high byte (carries nothing else)
    PH_PCHK = 5,   // sum of the whole data area
    PH_HCHK = 6,   // sum of bytes PH_SOH ... PH_RSEQ
    PH_SOT = 7,    // start of text, PKT_SOT
};

constexpr uint8_t PKT_SOH = 0xAA;
constexpr uint8_t PKT_SOT = 0x55;

// Packet types.
constexpr uint8_t PKT_ACK = 0x10;   // last packet good; also "ready"
constexpr uint8_t PKT_NAK = 0x11;   // last packet failed a check
constexpr uint8_t PKT_DATA = 0x12;  // carries a count and a data area
constexpr uint8_t PKT_BUSY = 0x13;  // serving another client; ready follows

// Byte 0 of a command packet, and of the server's reply.
constexpr char CL_READ = 'R';         // send one file
constexpr char CL_NAMES = 'W';        // send the names matching a pattern
constexpr char CL_WRITE = 'S';        // receive one file
constexpr char CL_DELETE = 'D';
constexpr char CL_RENAME = 'M';       // "old new"
constexpr char CL_LIST = 'L';         // directory listing
constexpr char CL_TYPE = 'A';         // a file's contents for display
constexpr char CL_DISK = 'I';         // disk information
constexpr char CL_FETCH_PRINT = 'X';  // send files to be printed here
constexpr char CL_PRINT_THERE = 'Y';  // receive files and print them there
constexpr char CL_PRINT_OWN = 'Z';    // print one of the server's files
constexpr char CL_HANGUP = 'H';       // end of the conversation, count 1
constexpr char REPLY_YES = 'Y';       // the server accepts the command

// The header as a record; the wire image is built and read byte by byte.
struct pkt_hdr {
    uint8_t ph_soh;
    uint8_t ph_sseq;
    uint8_t ph_type;
    uint8_t ph_count;
    uint8_t ph_rseq;
    uint8_t ph_pchk;
    uint8_t ph_hchk;
    uint8_t ph_sot;
};

// Faults found by pkt_check, one bit each (0: the packet is good).
enum : unsigned {
    PKT_BAD_SOH = 0x01,
    PKT_BAD_SOT = 0x02,
    PKT_BAD_SEQ = 0x04,
    PKT_BAD_PCHK = 0x08,
    PKT_BAD_HCHK = 0x10,
    PKT_BAD_COUNT = 0x20,  // count larger than the data area
};

// The 8-bit sum (modulo 256) of the bytes; serves both checksums.
[[nodiscard]] uint8_t pkt_sum8(std::span<const uint8_t> bytes);

// Header of a packet of at least PKT_HDR_LEN bytes, and back.
[[nodiscard]] pkt_hdr pkt_hdr_decode(std::span<const uint8_t> pkt);
void pkt_hdr_encode(const pkt_hdr& h, std::span<uint8_t> pkt);

[[nodiscard]] inline int pkt_hdr_count(const pkt_hdr& h) { return h.ph_count + 256 * h.ph_rseq; }
inline void pkt_hdr_set_count(pkt_hdr& h, int count) {
    h.ph_count = static_cast<uint8_t>(count & 0xFF);
    h.ph_rseq = static_cast<uint8_t>((count >> 8) & 0xFF);
}

// Turns a whole packet buffer, data area already filled, into a data
// packet: count, sequence, type and both sums (start bytes as they are).
void pkt_seal(std::span<uint8_t> pkt, int count, uint8_t seq);

// Checks a received data packet against the expected sequence; every
// check is made.  Result: PKT_BAD_* bits.
[[nodiscard]] unsigned pkt_check(std::span<const uint8_t> pkt, uint8_t expected_seq);

// Signed 16-bit little-endian value in data bytes 0-1 (a status packet).
[[nodiscard]] int pkt_status_value(std::span<const uint8_t> pkt);
