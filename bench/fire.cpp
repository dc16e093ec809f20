// ksb_fire: fires one configured command of a running ksfm COUNT times
// through the tag database and times each from the trigger write to the
// completion write, as an operator's application sees it.
//
//   ksb_fire [-s TAG=TEXT]... [-e STATUS] TRIGGER COMPLETION STATUS_TAG COUNT [LIMIT_S]
//
// -s writes a message tag once before the first firing; -e is the status
// every firing must end with (default 0).  The tag file is named by
// KSRTDB.  Prints: count, p50, p99 and largest latency in microseconds,
// mean in microseconds, total seconds.  Exits 1 when a firing failed or
// did not complete within LIMIT_S seconds (default 600).
#include "platform/kernel/kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) * 1e-3;
}

bool find(const char* name, tag_ref* ref, int16_t* type) {
    if (kernel_find_tag(name, ref, type) == 0) return true;
    std::fprintf(stderr, "ksb_fire: no tag %s\n", name);
    return false;
}

bool set_text(const char* assignment) {
    const char* eq = std::strchr(assignment, '=');
    if (!eq) return std::fprintf(stderr, "ksb_fire: -s wants TAG=TEXT\n"), false;
    std::string name(assignment, size_t(eq - assignment));
    std::string text(eq + 1);
    tag_ref ref;
    int16_t type;
    if (!find(name.c_str(), &ref, &type)) return false;
    msg_value v{text.data(), uint16_t(text.size() + 1), uint16_t(text.size())};
    if (type != TT_MESSAGE || kernel_write(KS_TOOL, &ref, 1, &v) != 0)
        return std::fprintf(stderr, "ksb_fire: cannot write %s\n", name.c_str()), false;
    return true;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int expect = 0;
    int a = 1;
    for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
        if (std::strcmp(argv[a], "-s") == 0) {
            if (!set_text(argv[a + 1])) return 1;
        } else if (std::strcmp(argv[a], "-e") == 0) {
            expect = std::atoi(argv[a + 1]);
        } else {
            break;
        }
    }
    if (argc - a < 4 || std::atoi(argv[a + 3]) <= 0) {
        std::fprintf(stderr, "usage: ksb_fire [-s TAG=TEXT]... [-e STATUS] TRIGGER COMPLETION STATUS_TAG COUNT [LIMIT_S]\n");
        return 2;
    }
    tag_ref trig, done, status;
    int16_t type;
    if (!find(argv[a], &trig, &type) || !find(argv[a + 1], &done, &type) || !find(argv[a + 2], &status, &type))
        return 1;
    int count = std::atoi(argv[a + 3]);
    int limit_ms = (argc - a > 4 ? std::atoi(argv[a + 4]) : 600) * 1000;

    std::vector<double> lat;
    lat.reserve(size_t(count));
    double t_start = now_us();
    for (int i = 0; i < count; ++i) {
        uint32_t seen = 0;
        int16_t one = 1;
        if (kernel_write_count(done, &seen) != KE_OK) return std::fprintf(stderr, "ksb_fire: cannot read\n"), 1;
        double t0 = now_us();
        if (kernel_write(KS_TOOL, &trig, 1, &one) != 0) return std::fprintf(stderr, "ksb_fire: cannot write\n"), 1;
        if (kernel_wait_write(done, seen, limit_ms) != KE_OK) {
            std::fprintf(stderr, "ksb_fire: firing %d did not complete within %d s\n", i + 1, limit_ms / 1000);
            return 1;
        }
        lat.push_back(now_us() - t0);
        int16_t st = -32768;
        if (ks_read(KS_TOOL, &status, 1, &st) != 0 || st != expect) {
            std::fprintf(stderr, "ksb_fire: firing %d ended with status %d, not %d\n", i + 1, st, expect);
            return 1;
        }
    }
    double total_s = (now_us() - t_start) * 1e-6;
    double sum = 0;
    for (double v : lat) sum += v;
    std::printf("%d %.1f %.1f %.1f %.1f %.6f\n", count, percentile(lat, 0.50), percentile(lat, 0.99),
                percentile(lat, 1.0), sum / double(count), total_s);
    return 0;
}
