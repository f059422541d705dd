#pragma once

// Recorded data: the data file and the four tables' columns. Columns are built once per table,
// never a row object per row; text columns point into the message (or at the enum's names), so
// the message must outlive them.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/export.hpp"
#include "pelmora/msg/data.pb.h"

namespace pelmora {

// Milliseconds per nanosecond.
inline constexpr double kMsPerNs = 1e-6;
// The wire format holds at most 2 GiB - 1 bytes per message; larger data files are refused
// before they are read.
inline constexpr std::size_t kMaxDataFileBytes = INT_MAX;

// kMsPerNs * (stop - start) with the difference taken exactly (it may need 65 bits) and rounded
// to double once, as the same arithmetic on unbounded integers gives.
PELMORA_API double durationMs(std::int64_t start_ns, std::int64_t stop_ns);

// The symbolic name of a status code; ValueError "Enum Code has no name defined for value N".
PELMORA_API const std::string& codeName(int code);

// The whole data file; OSError (EFBIG) beyond kMaxDataFileBytes, other OSErrors as readFile.
PELMORA_API std::string readDataFile(const std::string& path);

using TextColumn = std::vector<const std::string*>;

// One row per record. IndexError "list index (-1) out of range" for a record without events or
// whose last event has no status, ValueError for an unnamed code; the first bad record in order
// decides. Linear in the records.
struct SummaryColumns {
  std::vector<std::int64_t> start_ns, stop_ns;
  std::vector<double> duration_ms;
  TextColumn description, last_name, last_code, last_message;
};
PELMORA_API SummaryColumns summaryColumns(const msg::DataRecords& records);

// One row per event over all records; errors as summaryColumns (an event without status).
struct EventColumns {
  std::vector<std::int64_t> start_ns, stop_ns;
  std::vector<double> duration_ms;
  std::vector<std::int64_t> record_set;
  TextColumn name, code, message;
};
PELMORA_API EventColumns eventColumns(const msg::DataRecords& records);

// One row per status entry paired by position with its metadata entry (the shorter list ends
// the pairing); ValueError for an unnamed code.
struct StatusColumns {
  std::vector<std::int64_t> timestamp_ns;
  std::vector<std::int64_t> record_set;
  TextColumn name, code, message;
};
PELMORA_API StatusColumns statusColumns(const msg::DataRecords& records);

// The six joint vectors of a controller sample, in the order their values become rows.
enum class JointVector : std::uint8_t {
  kReferencePositions,
  kReferenceVelocities,
  kReferenceAccelerations,
  kFeedbackPositions,
  kFeedbackVelocities,
  kFeedbackForces,
};
inline constexpr int kJointVectorCount = 6;
PELMORA_API const char* variableName(JointVector vector);  // "positions", ...
PELMORA_API const char* signalName(JointVector vector);    // "reference" or "feedback"

// One joint vector of one controller sample: count rows that share everything but the value and
// the axis (0 .. count-1). values points into the message.
struct ControllerRun {
  std::int64_t timestamp_ns = 0;
  std::int64_t record_set = 0;
  const std::string* robot = nullptr;
  double time_s = 0.0;
  JointVector vector = JointVector::kReferencePositions;
  const double* values = nullptr;
  std::size_t count = 0;
};

// The controller table as runs, in row order: every joint vector of every controller product,
// over all records; empty vectors are left out. Never fails. Linear in the vectors; rows is the
// table's row count.
struct ControllerRuns {
  std::vector<ControllerRun> runs;
  std::size_t rows = 0;
};
PELMORA_API ControllerRuns controllerRuns(const msg::DataRecords& records);

}  // namespace pelmora
