// The console code pages set by this process.  The host's terminal takes
// its encoding from the locale, so there is nothing to change on it; the
// values are kept for whoever asks (and for tests).
#include "platform/console/console.h"

namespace {

struct console_state {
    int output_cp;
    int input_cp;
};
console_state Console = {CONSOLE_CP_UNSET, CONSOLE_CP_UNSET};

}  // namespace

int console_set_output_cp(int codepage) {
    Console.output_cp = codepage;
    return 0;
}

int console_set_input_cp(int codepage) {
    Console.input_cp = codepage;
    return 0;
}

int console_output_cp() { return Console.output_cp; }
int console_input_cp() { return Console.input_cp; }

void console_reset() { Console = {CONSOLE_CP_UNSET, CONSOLE_CP_UNSET}; }
