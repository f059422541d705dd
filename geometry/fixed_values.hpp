#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include <Eigen/Core>

#include "common/export.hpp"

namespace pelmora {

// Element types, besides float64, in which stored values keep the numbers a script gave (numpy's
// inferred type of them): integers stay integers. The core reads every kind as doubles.
enum class ElementType : unsigned char {
  Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, LongDouble
};
PELMORA_API std::size_t elementSize(ElementType type);
// The element at `at` (any alignment) as a double.
PELMORA_API double elementValue(ElementType type, const unsigned char* at);

// N stored values: float64 in values(), or elements of another type, which then are the values
// (a script changes them in place) and are read into doubles at every read (N conversions).
template <int N>
class FixedValues {
 public:
  using Vector = Eigen::Matrix<double, N, 1>;

  explicit FixedValues(const Vector& values) : values_(values) {}
  // N elements of type, copied from elements.
  FixedValues(ElementType type, const void* elements)
      : type_(type),
        bytes_(static_cast<const unsigned char*>(elements),
               static_cast<const unsigned char*>(elements) + N * elementSize(type)) {
    refresh();
  }

  const Vector& read() const {
    if (!bytes_.empty()) refresh();
    return values_;
  }
  // The doubles to write in place, as a view of float64 values does (typed values are read anew
  // at the next read, so a write here does not last for them).
  Vector& values() { return const_cast<Vector&>(read()); }
  bool typed() const { return !bytes_.empty(); }
  ElementType type() const { return type_; }
  // The stored elements a view hands out: the doubles, or the typed elements.
  double* float64() { return values_.data(); }
  unsigned char* elements() { return bytes_.data(); }
  // Float64 values written in place (only when not typed).
  void write(const Vector& values) { values_ = values; }

 private:
  void refresh() const {
    const std::size_t size = elementSize(type_);
    for (int i = 0; i < N; ++i) values_[i] = elementValue(type_, bytes_.data() + i * size);
  }

  mutable Vector values_;
  ElementType type_ = ElementType::Bool;
  std::vector<unsigned char> bytes_;  // empty: the values are values_, float64
};

}  // namespace pelmora
