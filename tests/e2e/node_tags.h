// What the end-to-end tests do to a node as its operator would: read tags
// straight from the tag file this process has open, write them and fire
// commands through kstag, and look up the texts the task reports with in
// the installation's catalogue.  Programs' output goes into files of the
// test's directory (kstag.out, ksfm.out).
#pragma once
#include "platform/kernel/kernel.h"
#include "tests/e2e/child.h"
#include "tests/testlib/testlib.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kstest {

// A 16-bit tag's value; -32768 when it cannot be read.
inline int tag_i16(const char* name) {
    tag_ref r = NO_TAG;
    int16_t v = -32768;
    if (kernel_find_tag(name, &r, nullptr) == 0) (void)ks_read(KS_TOOL, &r, 1, &v);
    return v;
}

inline std::string tag_text(const char* name) {
    tag_ref r = NO_TAG;
    char buf[KS_MSG_MAX + 1];
    msg_value v{buf, sizeof buf, 0};
    if (kernel_find_tag(name, &r, nullptr) != 0 || ks_read(KS_TOOL, &r, 1, &v) != 0) return "<unreadable>";
    return std::string(buf, v.length);
}

// The texts of the display tags prefix1 ... prefixN.
inline std::vector<std::string> tag_lines(const char* prefix, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(tag_text((prefix + std::to_string(i)).c_str()));
    return out;
}

// Builds a node's command archive from commands and its global table (the
// spooler's tags as identifiers 30 and 31) with ksct; ksct's messages go
// into out_dir/ksct.out.
inline void build_archives(const std::string& out_dir, const std::string& app, const char* commands) {
    write_file(out_dir + "/commands.txt", commands);
    ASSERT_EQ(run({program("ksct"), "build", out_dir + "/commands.txt", app + "/shared/ct/ksfm.ct"},
                  out_dir + "/ksct.out"),
              0)
        << read_file(out_dir + "/ksct.out");
    ASSERT_EQ(run({program("ksct"), "global", app + "/shared/ct/global.ct", "30=spool_req", "31=spool_rep"},
                  out_dir + "/ksct.out"),
              0)
        << read_file(out_dir + "/ksct.out");
}

// The catalogue text the task shows for a key (the installation's file);
// the key itself when no file has it.
inline std::string catalogue(const std::string& key) {
    for (const char* file : {"ksfm.txt", "master.txt", "winsock.txt"}) {
        std::string all = read_file(source_dir() + "/runtime/msg/en/" + file);
        size_t at = all.find("\n" + key + " ");
        if (at == std::string::npos) continue;
        size_t start = all.find_first_not_of(' ', at + key.size() + 1);
        size_t end = all.find('\n', start);
        std::string t = all.substr(start, end - start);
        if (!t.empty() && t.front() == '"') t = t.substr(1, t.find('"', 1) - 1);
        return t;
    }
    return key;
}

// A file with its directories.
inline void make_file(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, data);
}

// kstag set NAME VALUE.
inline void tag_set(const std::string& dir, const std::string& name, const std::string& value) {
    ASSERT_EQ(run({program("kstag"), "set", name, value}, dir + "/kstag.out"), 0)
        << name << " " << read_file(dir + "/kstag.out");
}

// Fires a command: its texts, then the trigger; waits (at most limit_ms)
// for completion and gives the status.  The task status and message are
// cleared first, so that what they hold afterwards comes from this command.
inline int fire_command(const std::string& dir, const std::string& cmd, const std::string& src,
                        const std::string& dst, int limit_ms) {
    tag_set(dir, cmd + "_done", "0");
    tag_set(dir, "ksfm_status", "1");
    tag_set(dir, "ksfm_msg", "");
    if (!src.empty()) tag_set(dir, cmd + "_src", src);
    if (!dst.empty()) tag_set(dir, cmd + "_dst", dst);
    tag_set(dir, cmd + "_trig", "0");
    tag_set(dir, cmd + "_trig", "1");
    EXPECT_TRUE(wait_until([&] { return tag_i16((cmd + "_done").c_str()) == 1; }, limit_ms))
        << cmd << " did not complete; " << read_file(dir + "/ksfm.out");
    return tag_i16((cmd + "_status").c_str());
}

}  // namespace kstest
