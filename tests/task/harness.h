// What the task tests share: an application directory with a tag file made
// from definitions, a command archive built by ksct, and the ksfm program
// run as a child process that is always stopped and reaped.
#pragma once
#include "platform/kernel/kernel.h"
#include "tests/testlib/testlib.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kt6 {

// The task's own tags and runtime values; tests append their tags.
std::string base_defs(const std::string& app, bool domain = true, bool user = true);

// A temp directory holding app/ and the tag file app.rtdb, opened by this
// process (as a tool) and named by KSRTDB for the programs.
class App {
public:
    explicit App(const std::string& extra_defs = "", bool domain = true, bool user = true);
    ~App();
    bool ok() const { return ok_; }
    const std::string& dir() const { return dir_.path(); }
    const std::string& app() const { return app_; }
    const std::string& db() const { return db_; }
    // ksct build of the commands text into app/shared/ct/ksfm.ct; exit code.
    int build_ct(const std::string& commands);
    void write_net_local(const std::string& text);

    int16_t i16(const char* tag);
    std::string text(const char* tag);
    void set_text(const char* tag, const std::string& value);
    void set_i16(const char* tag, int16_t v);
    // Waits until the tag holds the value (message tags compare text);
    // false after timeout_ms.
    bool wait_value(const char* tag, const std::string& value, int timeout_ms = 10000);
    uint32_t writes(const char* tag);
    bool wait_writes(const char* tag, uint32_t at_least, int timeout_ms = 10000);

private:
    kstest::TempDir dir_;
    std::string app_;
    std::string db_;
    bool ok_ = false;
};

tag_ref ref(const char* name);

// Runs a program of the build with the App's environment; its standard
// output and error go to a file.
class Program {
public:
    using env_list = std::vector<std::pair<std::string, std::string>>;
    Program(const App& app, const std::string& name, const std::vector<std::string>& args,
            const env_list& env = {});
    ~Program();   // kills and reaps when still running
    // Exit code, or -1 when it did not end in time (then it is killed).
    int wait(int timeout_ms = 10000);
    std::string output() const;
    bool signal(int sig);

private:
    pid_t pid_ = -1;
    std::string out_;
};

// Runs a program to its end: exit code (-1 on time-out); output in *out.
int run(const App& app, const std::string& name, const std::vector<std::string>& args, std::string* out = nullptr);

// The catalogue text of a key as the task shows it.
std::string text_of(const char* key);

}  // namespace kt6
