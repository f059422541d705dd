// Link construction: time and heap per link, with the frame actor built at construction (as every
// link did before it was deferred; the reference) and deferred until first shown (now).

#include <malloc.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "dynamics/link.hpp"

namespace {

using namespace pelmora;

std::size_t heapInUse() { return mallinfo2().uordblks; }

void constructLinks(benchmark::State& state, bool build_frame) {
  constexpr int kLinks = 100;
  double bytes = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<Link>> links;
    links.reserve(kLinks);
    const std::size_t before = heapInUse();
    for (int i = 0; i < kLinks; ++i) {
      links.push_back(std::make_shared<Link>());
      if (build_frame) links.back()->visualCoordinate()->actor();
    }
    bytes = static_cast<double>(heapInUse() - before) / kLinks;
    state.PauseTiming();
    links.clear();
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_link"] = bytes;
  state.counters["per_link"] = benchmark::Counter(
      kLinks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LinkConstructionFrameBuilt(benchmark::State& state) { constructLinks(state, true); }
BENCHMARK(BM_LinkConstructionFrameBuilt)->Unit(benchmark::kMillisecond);

void BM_LinkConstructionFrameDeferred(benchmark::State& state) { constructLinks(state, false); }
BENCHMARK(BM_LinkConstructionFrameDeferred)->Unit(benchmark::kMillisecond);

}  // namespace
