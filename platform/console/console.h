// Console code pages.  A Linux console has none: the calls record the
// code pages the task sets, so that the set-up can be seen and tested.
#pragma once

constexpr int CONSOLE_CP_UNSET = 0;  // never set by this process
constexpr int CONSOLE_CP_LATIN1 = 1252;

int console_set_output_cp(int codepage);  // 0
int console_set_input_cp(int codepage);   // 0
int console_output_cp();                  // CONSOLE_CP_UNSET until set
int console_input_cp();
void console_reset();                     // back to unset (tests)
