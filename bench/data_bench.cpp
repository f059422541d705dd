// The recorded-data tables' core: parsing a data file's encoding and gathering the controller
// table's runs, at the sizes the Python benchmark uses.

#include <string>

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include "project/data.hpp"

namespace {

// rows controller values: samples of seven joints and six vectors.
std::string encodedRecords(int rows) {
  // One sample holds 6 vectors of 7 joints, hence 42 values. Both divisions round down: 100,000
  // rows give 2380 samples, 595 in each of the 4 records, and so 99,960 values in the end.
  pelmora::msg::DataRecords records;
  const int samples = rows / 42;
  for (int r = 0; r < 4; ++r) {
    auto* record = records.add_records();
    for (int s = 0; s < samples / 4; ++s) {
      auto* product = record->add_products();
      // The LL suffix makes the product 64 bits wide; in int it would overflow from s = 2148 on.
      // The step of one millisecond agrees with time_s below, and each record starts again at s =
      // 0.
      product->set_timestamp_ns(1'700'000'000'000'000'000LL + s * 1'000'000LL);
      auto* sample = product->mutable_controller();
      sample->set_robot("kinova");
      sample->set_time_s(s * 0.001);
      auto* ref = sample->mutable_reference()->mutable_joint();
      auto* fb = sample->mutable_feedback()->mutable_joint();
      for (auto* q : {ref->mutable_positions(), ref->mutable_velocities(),
                      ref->mutable_accelerations(), fb->mutable_positions(),
                      fb->mutable_velocities(), fb->mutable_forces()}) {
        for (int j = 0; j < 7; ++j) q->add_q(0.1 * j + s);
      }
    }
  }
  return records.SerializeAsString();
}

void BM_ParseOnArena(benchmark::State& state) {
  const std::string bytes = encodedRecords(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new arena per pass puts its release inside the timing, comparable to the message
    // destructor in BM_ParseOnHeap. The arena owns the message, so nothing deletes it.
    google::protobuf::Arena arena;
    auto* records = google::protobuf::Arena::CreateMessage<pelmora::msg::DataRecords>(&arena);
    benchmark::DoNotOptimize(records->ParseFromString(bytes));
  }
}
BENCHMARK(BM_ParseOnArena)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ParseOnHeap(benchmark::State& state) {
  const std::string bytes = encodedRecords(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pelmora::msg::DataRecords records;
    benchmark::DoNotOptimize(records.ParseFromString(bytes));
  }
}
BENCHMARK(BM_ParseOnHeap)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ControllerRuns(benchmark::State& state) {
  pelmora::msg::DataRecords records;
  // Encoding and parsing happen once, before the loop, so only the gathering of runs is timed.
  records.ParseFromString(encodedRecords(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(pelmora::controllerRuns(records));
}
BENCHMARK(BM_ControllerRuns)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
