// The sealed form's byte crunchers on a 16 MB buffer: the body's
// encipherment under two keys in one pass, the same as two passes of one key,
// the key schedule, and the SHA-1 digest of the stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tmfile/blowfish.h"
#include "tmfile/sealed.h"

namespace {

// 16 << 20 is 16,777,216 bytes, a multiple of 8, so the buffer holds whole Blowfish blocks with no
// tail.
constexpr size_t kbytes = size_t(16) << 20;
const uint8_t kfirst[8] = {0xD2, 0x47, 0x19, 0x8E, 0xA5, 0x33, 0xFC, 0x60};
const uint8_t ksecond[8] = {'m', 'Q', '0', 't', 'g', 'C', '5', '5'};

// A linear congruential generator, wrapping at 2^32, with a fixed seed: each benchmark starts from
// the same bytes in every run.
std::vector<uint8_t> buffer() {
    std::vector<uint8_t> b(kbytes);
    uint32_t x = 12345;
    for (uint8_t& v : b) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest byte has a period of at most 256.
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// One pass over the buffer per iteration, counted in bytes.
template <class Pass>
void overthebuffer(benchmark::State& state, Pass pass) {
    std::vector<uint8_t> b = buffer();
    for (auto _ : state) {
        pass(b);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_blowfish_twokeysonepass(benchmark::State& state) {
    blowfishcontext first, second;
    blowfish_init(first, kfirst, 8);
    blowfish_init(second, ksecond, 8);
    overthebuffer(state, [&](std::vector<uint8_t>& b) { blowfish_ecb2(b.data(), b.size(), first, second); });
}
BENCHMARK(BM_blowfish_twokeysonepass)->Unit(benchmark::kMillisecond);

void BM_blowfish_twopasses(benchmark::State& state) {
    overthebuffer(state, [](std::vector<uint8_t>& b) {
        blowfish_ecb(b.data(), b.size(), kfirst);
        blowfish_ecb(b.data(), b.size(), ksecond);
    });
}
BENCHMARK(BM_blowfish_twopasses)->Unit(benchmark::kMillisecond);

void BM_blowfish_sealbody(benchmark::State& state) {
    overthebuffer(state, [](std::vector<uint8_t>& b) { tmfile::sealbody(b.data(), b.size(), ksecond); });
}
BENCHMARK(BM_blowfish_sealbody)->Unit(benchmark::kMillisecond);

void BM_blowfish_keyschedule(benchmark::State& state) {
    blowfishcontext c;
    for (auto _ : state) {
        blowfish_init(c, kfirst, 8);
        // Using one word of the schedule keeps the compiler from dropping the work.
        benchmark::DoNotOptimize(c.p[0]);
    }
}
BENCHMARK(BM_blowfish_keyschedule)->Unit(benchmark::kMicrosecond);

void BM_sha1(benchmark::State& state) {
    uint8_t digest[20];
    overthebuffer(state, [&](std::vector<uint8_t>& b) {
        benchmark::DoNotOptimize(tmfile::sha1(b.data(), b.size(), digest));
        benchmark::DoNotOptimize(digest);
    });
}
BENCHMARK(BM_sha1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
