// Temporary directories and file helpers for the tests.
#include "tests/testlib/testlib.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kstest {

// mkdtemp replaces the XXXXXX in the string's own buffer and creates the directory; no test can
// run without it, so a failure aborts the process.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kstest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing; an error ends the permission
    // walk early, and remove_all is still tried.
    std::error_code ec;
    // Read-only files and directories must not keep the tree alive.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string build_dir() { return KS_BUILD_DIR; }
std::string source_dir() { return KS_SOURCE_DIR; }

void write_file(const std::string& path, const std::string& data) {
    // Old content is truncated; a path that cannot be opened is silently ignored.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    // Only the directory's own entries are listed, by bare file name.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

bool reap_within(pid_t pid, int ms, int* wstatus) {
    // waited counts 10 ms sleeps, not real time: with ms = 25 the child is polled at 0, 10, 20 and
    // 30 and the call gives up after the fourth poll; an EINTR failure is retried and a zero
    // result (child still running) waits again.
    for (int waited = 0;; waited += 10) {
        pid_t r = waitpid(pid, wstatus, WNOHANG);
        if (r == pid) return true;
        if ((r < 0 && errno != EINTR) || waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so both arguments are shifted here.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace kstest
