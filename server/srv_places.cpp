// The places of the conversations served at once (--max).  A caller
// beyond them is told BUSY by its conversation, which then waits here for
// a place to free; every wait has a deadline and watches the stop request.
#include "server/ksfmserv.h"

#include "platform/sockets/sockets.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct places_state {
    std::mutex lock;
    std::condition_variable freed;
    int busy;   // places taken
};
places_state Places{{}, {}, 0};

}  // namespace

bool srv_place_try() {
    std::lock_guard<std::mutex> g(Places.lock);
    if (Places.busy >= Srv.max_conv) return false;
    ++Places.busy;
    return true;
}

bool srv_place_wait(int64_t deadline_ms) {
    std::unique_lock<std::mutex> g(Places.lock);
    for (;;) {
        if (Places.busy < Srv.max_conv) {
            ++Places.busy;
            return true;
        }
        int64_t left = deadline_ms - sys_clock_ms();
        if (left <= 0 || Srv_stop.load()) return false;
        Places.freed.wait_for(g, std::chrono::milliseconds(left < SRV_SLICE_MS ? left : SRV_SLICE_MS));
    }
}

void srv_place_free() {
    {
        std::lock_guard<std::mutex> g(Places.lock);
        if (Places.busy > 0) --Places.busy;
    }
    Places.freed.notify_one();
}
