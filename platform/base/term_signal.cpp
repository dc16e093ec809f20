// SIGTERM and SIGINT as a flag that a polling program reads, chained to
// whatever handler was installed before (the kernel's, which wakes the
// waits of the tasks of this process).
#include "platform/base/base.h"

#include <csignal>

namespace {

volatile sig_atomic_t Term_seen = 0;
struct sigaction Old_int, Old_term;

void chain(const struct sigaction& old, int sig) {
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN &&
        old.sa_handler != nullptr)
        old.sa_handler(sig);
}

void on_term(int sig) {
    Term_seen = 1;
    chain(sig == SIGINT ? Old_int : Old_term, sig);
}

}  // namespace

void sys_catch_term() {
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &Old_int);
    sigaction(SIGTERM, &sa, &Old_term);
}

bool sys_term_requested() { return Term_seen != 0; }
