// Fuzz target: the message-file loader.  The input is a message file of
// the installation (msg/en/fuzz.txt below a scratch product root); after
// loading it, the first word of every line is looked up and formatted
// with each set of argument kinds the system's keys are used with.
#include "fuzz/fuzz_util.h"

#include "support/support.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t WORDS_TRIED = 32;

void check_bounded(const char* out, size_t size, int n) {
    if (size == 0) return;
    size_t len = std::strlen(out);
    FUZZ_CHECK(len < size);
    FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) >= len);
    if (static_cast<size_t>(n) < size) FUZZ_CHECK(len == static_cast<size_t>(n));
}

// The key's text, and the key formatted with every set of argument kinds
// the system uses (each call passes exactly the arguments it names).
void use_key(const char* key, size_t size) {
    FUZZ_CHECK(msg_text(key) != nullptr);
    char out[300];
    if (size > sizeof out) size = sizeof out;
    check_bounded(out, size, msg_format(out, size, key, ""));
    check_bounded(out, size, msg_format(out, size, key, "d", -7));
    check_bounded(out, size, msg_format(out, size, key, "s", "NODE2"));
    check_bounded(out, size, msg_format(out, size, key, "ss", "NODE1", "NODE2"));
    check_bounded(out, size, msg_format(out, size, key, "cff", 'C', 1.5e12, -2.25));
    check_bounded(out, size, msg_format(out, size, key, "dsfc", 2147483647, "", 1e300, 'x'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        std::string r = fz::scratch_dir() + "/root";
        fz::make_dirs(r + "/msg/en");
        setenv("KSPATH", r.c_str(), 1);
        return r;
    }();
    fz::write_file(root + "/msg/en/fuzz.txt", data, size);

    msg_reset();
    int added = msg_load("fuzz", "en");
    FUZZ_CHECK(added >= 0);

    size_t out_size = size > 0 ? data[0] : 0;
    std::vector<std::string> lines = fz::split(data, size, '\n', WORDS_TRIED);
    for (const std::string& line : lines) {
        size_t start = line.find_first_not_of(" \t|");
        if (start == std::string::npos) continue;
        size_t end = line.find_first_of(" \t|", start);
        std::string key = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        use_key(key.c_str(), out_size);
    }
    use_key("INITFAIL", out_size);
    msg_reset();
    return 0;
}
