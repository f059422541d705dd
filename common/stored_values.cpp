/*
 * Turns raw elements of the supported numeric types into doubles. StoredValues steps through its
 * byte buffer in strides of elementSize() and passes each address to elementValue(), which picks
 * the conversion by type. Both switches must therefore agree on every type's width.
 */
#include "common/stored_values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace pelmora {
namespace {

template <typename T>
double as(const unsigned char* at) {
  T value;
  // Copying the bytes allows any alignment; a cast pointer would need an aligned address. 64-bit
  // integers beyond 2^53 may round in the conversion.
  std::memcpy(&value, at, sizeof(T));
  return static_cast<double>(value);
}

// IEEE 754 half precision, as numpy's float16 holds it.
double halfValue(const unsigned char* at) {
  std::uint16_t bits;
  std::memcpy(&bits, at, sizeof bits);
  const int exponent = (bits >> 10) & 0x1f;
  const int fraction = bits & 0x3ff;
  double value;
  if (exponent == 0) {
    // Zero and subnormals have no implicit leading bit: fraction 1 gives 2^-24.
    value = std::ldexp(fraction, -24);
  } else if (exponent == 0x1f) {
    value = fraction != 0 ? std::numeric_limits<double>::quiet_NaN()
                          : std::numeric_limits<double>::infinity();
  } else {
    // 1024 restores the implicit bit, and 25 is the bias 15 plus 10 fraction bits: 0x3e00 has
    // exponent 15 and fraction 512, so 1536 * 2^-10 = 1.5.
    value = std::ldexp(fraction + 1024, exponent - 25);
  }
  // Negating last also yields -0.0 and -infinity.
  return (bits & 0x8000) != 0 ? -value : value;
}

}  // namespace

std::size_t elementSize(ElementType type) {
  switch (type) {
    case ElementType::Bool:
    case ElementType::Int8:
    case ElementType::UInt8: return 1;
    case ElementType::Int16:
    case ElementType::UInt16:
    case ElementType::Float16: return 2;
    case ElementType::Int32:
    case ElementType::UInt32:
    case ElementType::Float32: return 4;
    case ElementType::Int64:
    case ElementType::UInt64: return 8;
    case ElementType::LongDouble: return sizeof(long double);
  }
  // Nonzero, since StoredValues divides by this size.
  return 1;
}

double elementValue(ElementType type, const unsigned char* at) {
  switch (type) {
    case ElementType::Bool: return *at != 0 ? 1.0 : 0.0;
    case ElementType::Int8: return as<std::int8_t>(at);
    case ElementType::Int16: return as<std::int16_t>(at);
    case ElementType::Int32: return as<std::int32_t>(at);
    case ElementType::Int64: return as<std::int64_t>(at);
    case ElementType::UInt8: return as<std::uint8_t>(at);
    case ElementType::UInt16: return as<std::uint16_t>(at);
    case ElementType::UInt32: return as<std::uint32_t>(at);
    case ElementType::UInt64: return as<std::uint64_t>(at);
    case ElementType::Float16: return halfValue(at);
    case ElementType::Float32: return as<float>(at);
    case ElementType::LongDouble: return as<long double>(at);
  }
  return 0.0;
}

}  // namespace pelmora
