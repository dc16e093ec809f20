// ksspool, the print spooler task: what its main loop and its job module
// share.
#pragma once
#include <cstddef>

constexpr size_t SPOOL_DIR_MAX = 256;     // where the printed files are kept
constexpr size_t SPOOL_REPLY_TEXT = 8;    // "ACK", "NAKn"

// Reasons given after "NAK".
enum : int {
    NAK_BADREQUEST = 1,   // no ":" after the flags, or a bad printer designation
    NAK_NOFILE = 2,       // the file to print cannot be opened or read
    NAK_NOSTORE = 3,      // the printed copy cannot be stored
};

// Prints one request ("flags:data", length bytes) into a directory per
// printer designation below root and logs it; reply gets "ACK" or "NAKn".
void spool_job(const char* root, const char* request, size_t length, char (&reply)[SPOOL_REPLY_TEXT]);
