// Helpers of the catalogue tests: a guard that saves the environment
// variables and the current directory a test changes and puts them back,
// and a file writer that makes the directories on the way.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testlib/testlib.h"

class EnvGuard {
public:
    EnvGuard() {
        for (const char* name : {"KSPATH", "KSROOT", "KSCODEPAGE", "KSDRIVES"}) {
            const char* v = std::getenv(name);
            saved_.push_back({name, v ? v : "", v != nullptr});
            unsetenv(name);
        }
        char buf[4096];
        if (getcwd(buf, sizeof buf)) cwd_ = buf;
    }
    ~EnvGuard() {
        for (const auto& s : saved_) {
            if (s.set)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) std::abort();
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    struct var {
        std::string name, value;
        bool set;
    };
    std::vector<var> saved_;
    std::string cwd_;
};

inline void put_file(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    kstest::write_file(path, data);
}
