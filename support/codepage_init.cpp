// The installation's code page (KSCODEPAGE) and the console set-up that
// precedes loading the message files: Latin 1 unless the installation
// uses a double-byte code page, whose console settings are left alone.
#include <cstdlib>

#include "platform/console/console.h"
#include "support/support.h"

namespace {

// The decision is made once, when KSCODEPAGE is first found set.
struct codepage_state {
    bool decided;
    bool double_byte;
};
codepage_state Codepage = {false, false};

bool is_double_byte(long cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

}  // namespace

int codepage_init() {
    if (Codepage.decided) return 0;
    const char* value = std::getenv("KSCODEPAGE");
    if (!value) return -1;  // left open: tried again on the next call
    long cp = std::strtol(value, nullptr, 10);
    Codepage.decided = true;
    Codepage.double_byte = is_double_byte(cp);
    return 0;
}

void codepage_console_setup() {
    if (codepage_init() != 0) Codepage.double_byte = false;
    if (!Codepage.double_byte) {
        console_set_output_cp(CONSOLE_CP_LATIN1);
        console_set_input_cp(CONSOLE_CP_LATIN1);
    }
}

bool codepage_double_byte() { return Codepage.double_byte; }

void codepage_reset() { Codepage = {false, false}; }
