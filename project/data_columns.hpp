/*
 * Builds each table by walking the records in message order and appending one entry to every
 * column per row, so equal indices across columns belong together. Text cells hold addresses, with
 * code names coming from codeName and the rest from the message itself. Where a table has a
 * record_set column or field, it is the record's position in the message. A bad status code or a
 * missing entry throws out of the walk, and the partly built table is lost with it.
 */
#pragma once

// The four tables' columns over any class generated from the data schema: the core's own and,
// in the bindings, the compiled classes behind a script's messages. Included where a class is
// instantiated; the declarations and contracts are in project/data.hpp.

#include <algorithm>
#include <type_traits>

#include "common/errors.hpp"
#include "project/data.hpp"

namespace pelmora {
namespace data_detail {

// Python's message lists index -1 with this text when empty.
template <typename Repeated>
const auto& last(const Repeated& items) {
  // Must come before the index below, which would be -1 for an empty list.
  if (items.empty()) throw IndexError("list index (-1) out of range");
  return items[items.size() - 1];
}

}  // namespace data_detail

template <typename Records>
SummaryColumns summaryColumnsOf(const Records& records) {
  using data_detail::last;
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
    // These three lookups can throw, and their order decides the error: no events, then no status,
    // then an unnamed code.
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

template <typename Records>
EventColumns eventColumnsOf(const Records& records) {
  using data_detail::last;
  EventColumns c;
  std::size_t n = 0;
  // A counting pass first, so that the columns are allocated once at their final size.
  for (const auto& record : records.records()) n += static_cast<std::size_t>(record.events_size());
  for (auto* v : {&c.start_ns, &c.stop_ns, &c.record_set}) v->reserve(n);
  c.duration_ms.reserve(n);
  for (auto* v : {&c.name, &c.code, &c.message}) v->reserve(n);
  std::int64_t record_set = 0;
  for (const auto& record : records.records()) {
    for (const auto& event : record.events()) {
      // One event without a status fails the whole table, whereas statusColumnsOf just gets no
      // rows from it.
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
    // Counted even for a record without events, so the numbers stay positions in the message and
    // may have gaps in the table.
    ++record_set;
  }
  return c;
}

template <typename Records>
StatusColumns statusColumnsOf(const Records& records) {
  using data_detail::last;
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
      // Three statuses with two metadata entries give two rows; the third status is not looked at,
      // so an unnamed code there raises nothing.
      const int pairs = std::min(event.status_size(), event.status_metadata_size());
      for (int i = 0; i < pairs; ++i) {
        const auto& status = event.status(i);
        const std::string& code = codeName(status.code());
        c.timestamp_ns.push_back(event.status_metadata(i).timestamp_ns());
        c.record_set.push_back(record_set);
        // The name is the event's, repeated for each of its statuses.
        c.name.push_back(&event.name());
        c.code.push_back(&code);
        c.message.push_back(&status.message());
      }
    }
    ++record_set;
  }
  return c;
}

template <typename Records>
ControllerRuns controllerRunsOf(const Records& records) {
  ControllerRuns out;
  // Sized once: growing a vector of this size costs more in fresh pages than the walk itself.
  std::size_t samples = 0;
  for (const auto& record : records.records()) samples += record.products_size();
  // An upper bound: products of other kinds and empty vectors are counted too. Two products
  // reserve 12 runs.
  out.runs.reserve(samples * kJointVectorCount);
  std::int64_t record_set = 0;
  for (const auto& record : records.records()) {
    for (const auto& product : record.products()) {
      // The constant is taken from the product's own class, as each generated message class has
      // its own enum.
      if (product.type_case() != std::decay_t<decltype(product)>::kController) continue;
      const auto& sample = product.controller();
      const auto& ref = sample.reference().joint();
      const auto& fb = sample.feedback().joint();
      // The order must match JointVector, because the index is cast to it below. Joint messages
      // that are not set read as protobuf defaults with empty lists and so add no runs.
      const std::decay_t<decltype(ref.positions())>* vectors[kJointVectorCount] = {
          &ref.positions(), &ref.velocities(), &ref.accelerations(),
          &fb.positions(),  &fb.velocities(),  &fb.forces()};
      for (int v = 0; v < kJointVectorCount; ++v) {
        const auto& q = vectors[v]->q();
        if (q.empty()) continue;
        // The run borrows the q array and the robot name, so changing the message can leave both
        // pointers dangling.
        out.runs.push_back(ControllerRun{product.timestamp_ns(), record_set, &sample.robot(),
                                         sample.time_s(), static_cast<JointVector>(v), q.data(),
                                         static_cast<std::size_t>(q.size())});
        // A sample with 7 reference and 7 feedback positions and nothing else adds 2 runs but 14
        // rows.
        out.rows += static_cast<std::size_t>(q.size());
      }
    }
    ++record_set;
  }
  return out;
}

}  // namespace pelmora
