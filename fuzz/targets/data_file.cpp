// Recorded data files: wire bytes -> records -> the four tables' columns.
#include <cstdlib>

#include "common/errors.hpp"
#include "fuzz/target.hpp"
#include "project/data.hpp"

PELMORA_FUZZ_TARGET(data_file) {
  using namespace pelmora;
  msg::DataRecords records;
  if (!records.ParseFromArray(data, static_cast<int>(size))) return;
  // Each table fails on its own bad records; one refusing must not keep the others from running.
  try {
    summaryColumns(records);
  } catch (const Error&) {
  }
  try {
    eventColumns(records);
  } catch (const Error&) {
  }
  try {
    statusColumns(records);
  } catch (const Error&) {
  }
  // Runs point into the message: read every value so a bad pointer or count shows, and the row
  // count must be what the runs add up to.
  const ControllerRuns controller = controllerRuns(records);
  std::size_t rows = 0;
  volatile double sink = 0.0;
  for (const ControllerRun& run : controller.runs) {
    for (std::size_t i = 0; i < run.count; ++i) sink = sink + run.values[i];
    if (run.robot) sink = sink + static_cast<double>(run.robot->size());
    rows += run.count;
  }
  if (rows != controller.rows) std::abort();
}
