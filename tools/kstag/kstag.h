// kstag, the shell's view of the real-time database: the command handlers
// and what they share.
#pragma once

// Exit codes: a time-out of wait is told apart from a failure.
enum : int {
    KSTAG_OK = 0,
    KSTAG_TIMEOUT = 1,  // wait: no change in time
    KSTAG_FAIL = 2,     // anything else; one line on standard error
};

// Prints "kstag: " and the formatted text as one line on standard error;
// returns KSTAG_FAIL.
int kstag_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Command handlers: argv holds the command's arguments only.
int cmd_list(int argc, char** argv);
int cmd_get(int argc, char** argv);
int cmd_set(int argc, char** argv);
int cmd_wait(int argc, char** argv);
