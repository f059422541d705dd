#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "common/script_array.hpp"

namespace pelmora {

// Values a script gave, stored as numpy makes an array of them: one row of doubles in a shared
// buffer, or, for any other element type or shape, the array the bindings made of them (inArray;
// the buffer is then empty). The array a script sees is kept until the values are replaced, so
// that every read hands out the same object; for a buffer it is the buffer's view, made on the
// first read.
class StoredValues {
 public:
  explicit StoredValues(std::shared_ptr<std::vector<double>> buffer) : buffer_(std::move(buffer)) {}

  // Replaced, never resized, while someone else holds it, so arrays handed out stay valid.
  const std::shared_ptr<std::vector<double>>& buffer() const { return buffer_; }
  const ScriptArray* array() const { return array_.get(); }
  bool inArray() const { return in_array_; }
  std::vector<double> numbers() const { return in_array_ ? array_->numbers() : *buffer_; }

  // count zeros.
  void reset(std::size_t count) {
    array_.reset();
    in_array_ = false;
    buffer_ = std::make_shared<std::vector<double>>(count, 0.0);
  }
  // The array handed out last goes first: the buffer is then reused unless a script kept an
  // array of it, so the per-frame path allocates nothing.
  void store(const double* values, std::size_t count) {
    if (array_) {
      array_.reset();
      in_array_ = false;
    }
    if (buffer_.use_count() == 1) {
      buffer_->assign(values, values + count);
    } else {
      buffer_ = std::make_shared<std::vector<double>>(values, values + count);
    }
  }
  // The buffer's view, handed out until the values are replaced.
  void keepView(std::unique_ptr<ScriptArray> view) { array_ = std::move(view); }
  // Values that are not one row of doubles.
  void keepValues(std::unique_ptr<ScriptArray> values) {
    array_ = std::move(values);
    in_array_ = true;
    buffer_ = std::make_shared<std::vector<double>>();
  }

 private:
  std::shared_ptr<std::vector<double>> buffer_;
  std::unique_ptr<ScriptArray> array_;
  bool in_array_ = false;
};

}  // namespace pelmora
