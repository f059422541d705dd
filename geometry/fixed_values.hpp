#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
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

// N stored values, as numpy holds what a script gave: float64, elements of another numeric type
// (read into doubles at every read, N conversions), or the script's own array (ScriptArray), read
// as numbers at every read, where one that is no number fails.
template <int N>
class FixedValues {
 public:
  using Vector = Eigen::Matrix<double, N, 1>;

  explicit FixedValues(const Vector& values) : values_(values) {}
  // N elements of type, copied from elements.
  FixedValues(ElementType type, const void* elements)
      : kind_(Kind::Typed),
        type_(type),
        bytes_(static_cast<const unsigned char*>(elements),
               static_cast<const unsigned char*>(elements) + N * elementSize(type)) {}
  explicit FixedValues(std::shared_ptr<const ScriptArray> array)
      : kind_(Kind::Script), array_(std::move(array)) {}

  // The values as doubles; for a script's array, the TypeError of its first element that is no
  // number (see ScriptArray). One test for float64.
  Vector read() const {
    if (kind_ == Kind::Float64) return values_;
    return kind_ == Kind::Typed ? typedValues() : scriptValues();
  }
  // Not float64: a view of them is made of the elements or is the script's array.
  bool typed() const { return kind_ != Kind::Float64; }
  ElementType type() const { return type_; }
  const ScriptArray* array() const { return array_.get(); }
  const std::shared_ptr<const ScriptArray>& sharedArray() const { return array_; }
  // The stored elements a view hands out: the doubles, or the typed elements.
  double* float64() { return values_.data(); }
  unsigned char* elements() { return bytes_.data(); }
  // Float64 values written in place (only when not typed).
  void write(const Vector& values) { values_ = values; }

 private:
  enum class Kind : unsigned char { Float64, Typed, Script };

  Vector typedValues() const {
    Vector out;
    const std::size_t size = elementSize(type_);
    for (int i = 0; i < N; ++i) out[i] = elementValue(type_, bytes_.data() + i * size);
    return out;
  }
  Vector scriptValues() const {
    // The read may run a script's code that replaces this holder: only the locals are used after.
    const std::shared_ptr<const ScriptArray> array = array_;
    const std::vector<double> numbers = array->numbers();
    if (numbers.size() != static_cast<std::size_t>(N)) {
      throw TypeError("expected " + std::to_string(N) + " numbers, got " +
                      std::to_string(numbers.size()));
    }
    return Eigen::Map<const Vector>(numbers.data());
  }

  Vector values_ = Vector::Zero();
  Kind kind_ = Kind::Float64;
  ElementType type_ = ElementType::Bool;
  std::vector<unsigned char> bytes_;
  std::shared_ptr<const ScriptArray> array_;
};

}  // namespace pelmora
