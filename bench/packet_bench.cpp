// ksb_packet: the CPU work the protocol does for each packet, beside the
// round trip it rides on: sealing a data packet (count, sequence, both
// sums), checking a received one, the 8-bit sum against a plain byte loop,
// and a trace call whose level is off.
// Sizes: the default packet and the largest one.
//
//   ksb_packet [Google Benchmark options]
#include "KSFMLib/pkt_format.h"
#include "task/task.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

void seal(benchmark::State& state) {
    std::vector<uint8_t> pkt(size_t(state.range(0)), 0x5A);
    uint8_t seq = 0;
    for (auto _ : state) {
        pkt_seal(pkt, int(pkt.size()) - PKT_HDR_LEN, ++seq);
        benchmark::DoNotOptimize(pkt.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void check(benchmark::State& state) {
    std::vector<uint8_t> pkt(size_t(state.range(0)), 0x5A);
    pkt[PH_SOH] = PKT_SOH;
    pkt[PH_SOT] = PKT_SOT;
    pkt_seal(pkt, int(pkt.size()) - PKT_HDR_LEN, 1);
    for (auto _ : state) benchmark::DoNotOptimize(pkt_check(pkt, 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The 8-bit sum of a data area as the packet format computes it, against
// the plain loop that adds one byte at a time into a wide total.
void sum_format(benchmark::State& state) {
    std::vector<uint8_t> area(size_t(state.range(0)) - PKT_HDR_LEN, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(pkt_sum8(area));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(area.size()));
}

__attribute__((noinline)) uint8_t plain_sum8(const std::vector<uint8_t>& bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    return static_cast<uint8_t>(sum & 0xFF);
}

void sum_plain(benchmark::State& state) {
    std::vector<uint8_t> area(size_t(state.range(0)) - PKT_HDR_LEN, 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(plain_sum8(area));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(area.size()));
}

// What a packet costs at the least: one copy of it.
void copy(benchmark::State& state) {
    std::vector<uint8_t> a(size_t(state.range(0)), 0x5A), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void trace_off(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        TRACE(10, "send ACK/NAK %x\n", n++);
        benchmark::DoNotOptimize(n);
    }
}

}  // namespace

BENCHMARK(seal)->Arg(512)->Arg(65543);
BENCHMARK(check)->Arg(512)->Arg(65543);
BENCHMARK(sum_format)->Arg(512)->Arg(65543);
BENCHMARK(sum_plain)->Arg(512)->Arg(65543);
BENCHMARK(copy)->Arg(512)->Arg(65543);
BENCHMARK(trace_off);
BENCHMARK_MAIN();
