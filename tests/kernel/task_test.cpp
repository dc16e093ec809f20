// Termination requests (by name and by signal), the kernel lock and the
// database mutex surviving a dead holder, and reuse of dead tasks' slots.
#include "platform/kernel/tagfile.h"
#include "tests/kernel/kernel_test.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using kt::ref;

namespace {

// How a test case asks the blocked waiter to stop.
enum { BY_NAME, BY_SIGTERM, BY_SIGINT };

// A child task blocked in change_wait (on two tags, or on none) reports
// the wait's result and kernel_test_term once it returns.
kt::Child blocked_waiter(bool empty_list) {
    // The child reports kernel_test_term before the wait (0 expected) and again after it. With an
    // empty list the wait has nothing to return for except the end request.
    return kt::Child([empty_list](int fd) {
        int16_t t = kernel_init_task("W", "waiter");
        if (t <= 0) return 1;
        kt::say(fd, "ready " + std::to_string(kernel_test_term(t)));
        tag_ref list[] = {ref("a0"), ref("a1")};
        int index = 0;
        int16_t v = 0;
        // A nonzero r means the wait ended without a change, reported as "ended".
        int r = change_wait(t, list, empty_list ? 0 : 2, &index, &v);
        kt::say(fd, std::string(r != 0 ? "ended" : "changed") + " " + std::to_string(kernel_test_term(t)));
        kernel_exit_task(t);
        return 0;
    });
}

}  // namespace

TEST(Termination, RequestOrSignalEndsBlockedWait) {
    struct { int how; bool empty; } cases[] = {
        {BY_NAME, false}, {BY_NAME, true}, {BY_SIGTERM, false}, {BY_SIGTERM, true}, {BY_SIGINT, false},
    };
    // Each row gets its own database and child. A request by name, SIGTERM or SIGINT must end the
    // wait with a nonzero result and set the flag. The child must still exit with 0, so the signal
    // does not end the process itself.
    for (auto& c : cases) {
        kt::KernelDb db;
        kt::Child w = blocked_waiter(c.empty);
        ASSERT_EQ(w.line(), "ready 0") << c.how;
        if (c.how == BY_NAME) EXPECT_EQ(kernel_request_term("W"), 1);
        else kill(w.pid(), c.how == BY_SIGTERM ? SIGTERM : SIGINT);
        EXPECT_EQ(w.line(), "ended 1") << "how " << c.how << " empty " << c.empty;
        EXPECT_EQ(w.wait(), 0) << "the signal must not kill the task";
    }
}

TEST(Termination, WritesDoNotEndAnEmptyWaitAndOnlyTheNamedTaskIsAsked) {
    kt::KernelDb db;
    int16_t other = kernel_init_task("OTHER", "");
    ASSERT_GT(other, 0);
    kt::Child w = blocked_waiter(true);
    ASSERT_EQ(w.line(), "ready 0");
    int16_t v = 1;
    tag_ref a0 = ref("a0");
    // A write to a0 does not end a wait on an empty list: the next line is still "ended", which
    // comes only after the request.
    ASSERT_EQ(kernel_write(KS_TOOL, &a0, 1, &v), 0);
    // An unknown name asks nobody and returns 0.
    EXPECT_EQ(kernel_request_term("NOBODY"), 0);
    EXPECT_EQ(kernel_request_term("W"), 1);
    EXPECT_EQ(w.line(), "ended 1");
    // The request reached only W, so OTHER's flag stays 0.
    EXPECT_EQ(kernel_test_term(other), 0);
    kernel_exit_task(other);
}

TEST(KernelLock, DeadHolderDoesNotBlockTheNextLocker) {
    kt::KernelDb db;
    kt::Child holder([](int fd) {
        int16_t t = kernel_init_task("H", "");
        // The holder locks and then sleeps in pause() until it is killed.
        if (t <= 0 || kernel_lock(t) != 0) return 1;
        kt::say(fd, "locked");
        pause();
        return 0;
    });
    ASSERT_EQ(holder.line(), "locked");
    // The lock is not the database's mutex: reads and writes go on.
    int16_t v = 5;
    tag_ref a0 = ref("a0");
    // Another process holds the kernel lock, yet this write succeeds.
    EXPECT_EQ(kernel_write(KS_TOOL, &a0, 1, &v), 0);
    kt::Child next([](int fd) {
        int16_t t = kernel_init_task("N", "");
        if (t <= 0) return 1;
        kt::say(fd, "trying");
        int r = kernel_lock(t);
        kt::say(fd, "lock " + std::to_string(r));
        return 0;  // dies holding it as well
    });
    ASSERT_EQ(next.line(), "trying");
    // No line within 300 ms means next is still blocked in kernel_lock while holder lives.
    EXPECT_EQ(next.line(300), "") << "two holders of the lock at once";
    holder.kill_now(SIGKILL);
    // Killing holder without an unlock frees the lock for next.
    EXPECT_EQ(next.line(), "lock 0");
    EXPECT_EQ(next.wait(), 0);
    // next exited while holding the lock, so this lock must succeed too. A second lock or unlock
    // by the same task then fails with KE_LOCK.
    ASSERT_EQ(kernel_lock(KS_TOOL), 0);
    EXPECT_EQ(kernel_lock(KS_TOOL), KE_LOCK) << "held twice";
    EXPECT_EQ(kernel_unlock(KS_TOOL), 0);
    EXPECT_EQ(kernel_unlock(KS_TOOL), KE_LOCK) << "released twice";
}

TEST(KernelLock, TerminationEndsAWaitForTheLock) {
    kt::KernelDb db;
    ASSERT_EQ(kernel_lock(KS_TOOL), 0);
    kt::Child w([](int fd) {
        int16_t t = kernel_init_task("W", "");
        if (t <= 0) return 1;
        kt::say(fd, "trying");
        kt::say(fd, "lock " + std::to_string(kernel_lock(t)));
        return 0;
    });
    ASSERT_EQ(w.line(), "trying");
    EXPECT_EQ(kernel_request_term("W"), 1);
    // The request ends W's blocked kernel_lock with KE_TERM, without W getting the lock.
    EXPECT_EQ(w.line(), "lock " + std::to_string(KE_TERM));
    EXPECT_EQ(kernel_unlock(KS_TOOL), 0);
}

TEST(KernelLock, DatabaseMutexOfADeadProcessIsRecovered) {
    kt::KernelDb db;
    kt::Child dies([](int fd) {
        // db_get and db_lock take the database's own mutex directly, below the kernel calls.
        db_header* h = db_get();
        if (!h || db_lock(h) != KE_OK) return 1;
        kt::say(fd, "holding");
        _exit(0);  // dies inside the database's mutex
    });
    ASSERT_EQ(dies.line(), "holding");
    // Waiting first makes sure the holder is gone before the parent needs the mutex.
    ASSERT_EQ(dies.wait(), 0);
    int16_t v = 9, got = 0;
    tag_ref a0 = ref("a0");
    // This write needs the mutex that the dead child never released.
    EXPECT_EQ(kernel_write(KS_TOOL, &a0, 1, &v), 0);
    EXPECT_EQ(ks_read(KS_TOOL, &a0, 1, &got), 0);
    EXPECT_EQ(got, 9);
}

TEST(TaskTable, SlotsOfKilledTasksAreReused) {
    kt::KernelDb db;
    kt::Child first([](int fd) {
        kt::say(fd, std::to_string(kernel_init_task("T", "")));
        pause();
        return 0;
    });
    std::string id = first.line();
    ASSERT_NE(id, "");
    kernel_task_entry e;
    // The low byte of the handle is the task's slot in the table.
    ASSERT_EQ(kernel_task_at(std::stoi(id) & 0xFF, &e), 1);
    EXPECT_STREQ(e.name, "T");
    EXPECT_EQ(e.alive, 1);
    // Killed without kernel_exit_task, the slot keeps the name T but is marked not alive.
    first.kill_now(SIGKILL);  // no kernel_exit_task
    ASSERT_EQ(kernel_task_at(std::stoi(id) & 0xFF, &e), 1);
    EXPECT_EQ(e.alive, 0);
    // Registering T again reuses that slot with the same instance number, so the handle is
    // identical.
    int16_t again = kernel_init_task("T", "");
    EXPECT_EQ(std::to_string(again), id) << "same slot, same instance as the dead task";
    kernel_exit_task(again);

    // A table filled by a process that then dies is free again.
    kt::Child filler([](int fd) {
        int n = 0;
        while (kernel_init_task("F", "") > 0) ++n;
        kt::say(fd, std::to_string(n) + " " + std::to_string(ks_errno(KS_TOOL)));
        pause();
        return 0;
    });
    EXPECT_EQ(filler.line(), std::to_string(KS_MAX_TASKS) + " " + std::to_string(KE_FULL));
    // While the filler lives, the parent's registration fails with -KE_FULL.
    EXPECT_EQ(kernel_init_task("T", ""), -KE_FULL);
    filler.kill_now(SIGKILL);
    int16_t t = kernel_init_task("T", "");
    EXPECT_GT(t, 0);
    kernel_exit_task(t);
}
