/*
 * Instantiates the table templates for the core's own message class and supplies the helpers they
 * share. The templates call back into durationMs and codeName for every row that needs them, so an
 * unnamed status code surfaces from here as a ValueError.
 */
#include "project/data.hpp"

#include "common/errors.hpp"
#include "common/files.hpp"
#include "project/data_columns.hpp"

namespace pelmora {

double durationMs(std::int64_t start_ns, std::int64_t stop_ns) {
  // The 65-bit difference converts to double with one correct rounding.
  const __int128 difference = static_cast<__int128>(stop_ns) - static_cast<__int128>(start_ns);
  return kMsPerNs * static_cast<double>(difference);
}

const std::string& codeName(int code) {
  const auto* value = msg::Code_descriptor()->FindValueByNumber(code);
  if (value == nullptr) {
    throw ValueError("Enum Code has no name defined for value " + std::to_string(code));
  }
  // The string belongs to the enum's descriptor, not to a message, so columns can keep its
  // address.
  return value->name();
}

std::string readDataFile(const std::string& path) { return readFile(path, kMaxDataFileBytes); }

SummaryColumns summaryColumns(const msg::DataRecords& records) {
  return summaryColumnsOf(records);
}

EventColumns eventColumns(const msg::DataRecords& records) { return eventColumnsOf(records); }

StatusColumns statusColumns(const msg::DataRecords& records) { return statusColumnsOf(records); }

const char* variableName(JointVector vector) {
  switch (vector) {
    case JointVector::kReferencePositions:
    case JointVector::kFeedbackPositions:
      return "positions";
    case JointVector::kReferenceVelocities:
    case JointVector::kFeedbackVelocities:
      return "velocities";
    case JointVector::kReferenceAccelerations:
      return "accelerations";
    case JointVector::kFeedbackForces:
      return "forces";
  }
  return "";
}

const char* signalName(JointVector vector) {
  // Relies on the three reference vectors coming first in JointVector; kFeedbackPositions has
  // value 3.
  return static_cast<int>(vector) < 3 ? "reference" : "feedback";
}

ControllerRuns controllerRuns(const msg::DataRecords& records) {
  return controllerRunsOf(records);
}

}  // namespace pelmora
