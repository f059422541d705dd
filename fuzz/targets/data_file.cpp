// Recorded data files: wire bytes -> records -> the four tables' columns.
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
  controllerColumns(records);
}
