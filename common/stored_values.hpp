#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "common/errors.hpp"
#include "common/export.hpp"
#include "common/script_array.hpp"

namespace pelmora {

// Element types, besides float64, in which stored values keep the numbers a script gave (numpy's
// inferred type of them): integers stay integers. The core reads every kind as doubles.
enum class ElementType : unsigned char {
  Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float16, Float32, LongDouble
};
PELMORA_API std::size_t elementSize(ElementType type);
// The element at `at` (any alignment) as a double.
PELMORA_API double elementValue(ElementType type, const unsigned char* at);

// Values a script gave, held as numpy holds them: float64, elements of another numeric type (read
// into doubles at every read), or the script's own array (ScriptArray), read as numbers at every
// read, where one that is no number fails. N values (a pose's vectors, a region's bounds), or any
// number for Eigen::Dynamic (joint vectors). Owners hold it by shared_ptr, which the arrays handed
// out of it share, so such an array stays valid, and keeps its values, when the owner moves on to
// new values.
template <int N>
class StoredValues {
 public:
  using Vector = Eigen::Matrix<double, N, 1>;

  explicit StoredValues(Vector values) : values_(std::move(values)) {}
  // count elements of type, copied from elements.
  StoredValues(ElementType type, const void* elements, std::size_t count = N)
      : values_(unset()),
        kind_(Kind::Typed),
        type_(type),
        bytes_(static_cast<const unsigned char*>(elements),
               static_cast<const unsigned char*>(elements) + count * elementSize(type)) {}
  explicit StoredValues(std::shared_ptr<const ScriptArray> array)
      : values_(unset()), kind_(Kind::Script), array_(std::move(array)) {}

  // The values as doubles; for a script's array, the TypeError of its first element that is no
  // number (see ScriptArray), and for N values a TypeError when it has another count. One test
  // for float64.
  Vector read() const {
    if (kind_ == Kind::Float64) return values_;
    return kind_ == Kind::Typed ? typedValues() : scriptValues();
  }
  // Not float64: a view of them is made of the elements or is the script's array.
  bool typed() const { return kind_ != Kind::Float64; }
  ElementType type() const { return type_; }
  const ScriptArray* array() const { return array_.get(); }
  const std::shared_ptr<const ScriptArray>& sharedArray() const { return array_; }
  // The number of float64 or typed elements (a script's array is counted where it is read).
  std::size_t size() const {
    return kind_ == Kind::Typed ? bytes_.size() / elementSize(type_)
                                : static_cast<std::size_t>(values_.size());
  }
  // The stored elements a view hands out: the doubles, or the typed elements.
  double* float64() { return values_.data(); }
  const double* float64() const { return values_.data(); }
  unsigned char* elements() { return bytes_.data(); }
  // Float64 values written in place (only when not typed; any count for Eigen::Dynamic).
  void write(const Vector& values) { values_ = values; }
  void write(const double* values, std::size_t count) {
    values_ = Eigen::Map<const Vector>(values, static_cast<Eigen::Index>(count));
  }

 private:
  enum class Kind : unsigned char { Float64, Typed, Script };

  static Vector unset() {
    if constexpr (N == Eigen::Dynamic) {
      return Vector();
    } else {
      return Vector::Zero();
    }
  }
  Vector typedValues() const {
    const std::size_t size = elementSize(type_);
    const std::size_t count = bytes_.size() / size;
    Vector out(static_cast<Eigen::Index>(count));
    for (std::size_t i = 0; i < count; ++i) {
      out[static_cast<Eigen::Index>(i)] = elementValue(type_, bytes_.data() + i * size);
    }
    return out;
  }
  Vector scriptValues() const {
    // The read may run a script's code that replaces this holder: only the locals are used after.
    const std::shared_ptr<const ScriptArray> array = array_;
    const std::vector<double> numbers = array->numbers();
    if (N != Eigen::Dynamic && numbers.size() != static_cast<std::size_t>(N)) {
      throw TypeError("expected " + std::to_string(N) + " numbers, got " +
                      std::to_string(numbers.size()));
    }
    return Eigen::Map<const Vector>(numbers.data(), static_cast<Eigen::Index>(numbers.size()));
  }

  Vector values_;
  Kind kind_ = Kind::Float64;
  ElementType type_ = ElementType::Bool;
  std::vector<unsigned char> bytes_;
  std::shared_ptr<const ScriptArray> array_;
};

// A joint vector as its owner (a joint, a robot, an effector) keeps it: the stored values, and the
// array last handed out of float64 ones, kept until the values are replaced so that every read
// hands out the same object. A script's array is itself the array handed out.
class StoredPositions {
 public:
  using Values = StoredValues<Eigen::Dynamic>;

  // count zeros.
  explicit StoredPositions(std::size_t count) { reset(count); }

  // Replaced, never resized, while an array handed out of them holds them.
  const std::shared_ptr<Values>& values() const { return values_; }
  // The script's array the values are, else the array handed out of them (null before the first
  // read).
  const ScriptArray* array() const {
    const ScriptArray* kept = values_->array();
    return kept ? kept : view_.get();
  }
  bool inArray() const { return values_->array() != nullptr; }
  std::vector<double> numbers() const {
    if (!values_->typed()) return {values_->float64(), values_->float64() + values_->size()};
    const std::shared_ptr<Values> values = values_;  // the read may replace values_
    const Eigen::VectorXd read = values->read();
    return {read.data(), read.data() + read.size()};
  }

  void reset(std::size_t count) {
    view_.reset();
    values_ = std::make_shared<Values>(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(count)));
  }
  // The array handed out last goes first: the values are then written in place unless a script
  // kept an array of them, so the per-frame path allocates nothing.
  void store(const double* values, std::size_t count) {
    view_.reset();
    if (values_.use_count() == 1 && !values_->typed()) {
      values_->write(values, count);
    } else {
      values_ = std::make_shared<Values>(
          Eigen::Map<const Eigen::VectorXd>(values, static_cast<Eigen::Index>(count)));
    }
  }
  // The array handed out of float64 values, until they are replaced.
  void keepView(std::unique_ptr<ScriptArray> view) { view_ = std::move(view); }
  // Values that are not one row of doubles: the script's array.
  void keepValues(std::shared_ptr<const ScriptArray> values) {
    view_.reset();
    values_ = std::make_shared<Values>(std::move(values));
  }

 private:
  std::shared_ptr<Values> values_;
  std::unique_ptr<ScriptArray> view_;
};

}  // namespace pelmora
