#include "project/data.hpp"

#include <algorithm>

#include "common/errors.hpp"
#include "common/files.hpp"

namespace pelmora {
namespace {

// Python's message lists index -1 with this text when empty.
template <typename Repeated>
const auto& last(const Repeated& items) {
  if (items.empty()) throw IndexError("list index (-1) out of range");
  return items[items.size() - 1];
}

}  // namespace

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
  return value->name();
}

std::string readDataFile(const std::string& path) { return readFile(path, kMaxDataFileBytes); }

SummaryColumns summaryColumns(const msg::DataRecords& records) {
  SummaryColumns c;
  const auto n = static_cast<std::size_t>(records.records_size());
  c.start_ns.reserve(n);
  c.stop_ns.reserve(n);
  c.duration_ms.reserve(n);
  c.description.reserve(n);
  c.last_name.reserve(n);
  c.last_code.reserve(n);
  c.last_message.reserve(n);
  for (const auto& record : records.records()) {
    const auto& event = last(record.events());
    const auto& status = last(event.status());
    const std::string& code = codeName(status.code());
    c.start_ns.push_back(record.start_timestamp_ns());
    c.stop_ns.push_back(record.stop_timestamp_ns());
    c.duration_ms.push_back(durationMs(record.start_timestamp_ns(), record.stop_timestamp_ns()));
    c.description.push_back(&record.description());
    c.last_name.push_back(&event.name());
    c.last_code.push_back(&code);
    c.last_message.push_back(&status.message());
  }
  return c;
}

EventColumns eventColumns(const msg::DataRecords& records) {
  EventColumns c;
  std::size_t n = 0;
  for (const auto& record : records.records()) n += static_cast<std::size_t>(record.events_size());
  for (auto* v : {&c.start_ns, &c.stop_ns, &c.record_set}) v->reserve(n);
  c.duration_ms.reserve(n);
  for (auto* v : {&c.name, &c.code, &c.message}) v->reserve(n);
  std::int64_t record_set = 0;
  for (const auto& record : records.records()) {
    for (const auto& event : record.events()) {
      const auto& status = last(event.status());
      const std::string& code = codeName(status.code());
      c.start_ns.push_back(event.start_timestamp_ns());
      c.stop_ns.push_back(event.stop_timestamp_ns());
      c.duration_ms.push_back(durationMs(event.start_timestamp_ns(), event.stop_timestamp_ns()));
      c.record_set.push_back(record_set);
      c.name.push_back(&event.name());
      c.code.push_back(&code);
      c.message.push_back(&status.message());
    }
    ++record_set;
  }
  return c;
}

StatusColumns statusColumns(const msg::DataRecords& records) {
  StatusColumns c;
  std::size_t n = 0;
  for (const auto& record : records.records()) {
    for (const auto& event : record.events()) {
      n += static_cast<std::size_t>(std::min(event.status_size(), event.status_metadata_size()));
    }
  }
  for (auto* v : {&c.timestamp_ns, &c.record_set}) v->reserve(n);
  for (auto* v : {&c.name, &c.code, &c.message}) v->reserve(n);
  std::int64_t record_set = 0;
  for (const auto& record : records.records()) {
    for (const auto& event : record.events()) {
      const int pairs = std::min(event.status_size(), event.status_metadata_size());
      for (int i = 0; i < pairs; ++i) {
        const auto& status = event.status(i);
        const std::string& code = codeName(status.code());
        c.timestamp_ns.push_back(event.status_metadata(i).timestamp_ns());
        c.record_set.push_back(record_set);
        c.name.push_back(&event.name());
        c.code.push_back(&code);
        c.message.push_back(&status.message());
      }
    }
    ++record_set;
  }
  return c;
}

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
  return static_cast<int>(vector) < 3 ? "reference" : "feedback";
}

ControllerRuns controllerRuns(const msg::DataRecords& records) {
  ControllerRuns out;
  // Sized once: growing a vector of this size costs more in fresh pages than the walk itself.
  std::size_t samples = 0;
  for (const auto& record : records.records()) samples += record.products_size();
  out.runs.reserve(samples * kJointVectorCount);
  std::int64_t record_set = 0;
  for (const auto& record : records.records()) {
    for (const auto& product : record.products()) {
      if (product.type_case() != msg::DataProduct::kController) continue;
      const auto& sample = product.controller();
      const auto& ref = sample.reference().joint();
      const auto& fb = sample.feedback().joint();
      const msg::VectorX* vectors[kJointVectorCount] = {
          &ref.positions(), &ref.velocities(), &ref.accelerations(),
          &fb.positions(),  &fb.velocities(),  &fb.forces()};
      for (int v = 0; v < kJointVectorCount; ++v) {
        const auto& q = vectors[v]->q();
        if (q.empty()) continue;
        out.runs.push_back(ControllerRun{product.timestamp_ns(), record_set, &sample.robot(),
                                         sample.time_s(), static_cast<JointVector>(v), q.data(),
                                         static_cast<std::size_t>(q.size())});
        out.rows += static_cast<std::size_t>(q.size());
      }
    }
    ++record_set;
  }
  return out;
}

}  // namespace pelmora
