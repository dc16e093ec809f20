// Helpers shared by the tests: temporary directories removed on exit,
// paths of the built programs, small file helpers.
#pragma once
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kstest {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string build_dir();    // the CMake build directory
std::string source_dir();   // the checkout
void write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);  // "" when missing
bool file_exists(const std::string& path);
// The names in a directory, sorted; none when it does not exist.
std::vector<std::string> names_in(const std::string& dir);
// Waits up to ms for the child pid to end, polling every 10 ms: true with
// its wait status in *wstatus; false on time-out or when it is no child.
bool reap_within(pid_t pid, int ms, int* wstatus);
// A moment given in local time (daylight saving as the zone has it then).
time_t local_time(int year, int month, int day, int hour, int minute, int second = 0);

}  // namespace kstest
