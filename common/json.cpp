#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include <locale.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "common/errors.hpp"
#include "common/memory.hpp"

namespace pelmora {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

void appendIndent(std::string& out, int level) { out.append(static_cast<std::size_t>(2 * level), ' '); }

void appendHex4(std::string& out, unsigned value) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Next code point of UTF-8 text; an invalid sequence yields U+FFFD and moves one byte on.
unsigned nextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned c = byte(i);
  int extra = 0;
  unsigned cp = 0;
  unsigned minimum = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(extra) >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned b = byte(i + static_cast<std::size_t>(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned cp = nextCodePoint(text, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      appendHex4(out, cp);
    } else {
      const unsigned v = cp - 0x10000;
      appendHex4(out, 0xD800 + (v >> 10));
      appendHex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

std::string formatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Shortest digits that read back to the same double, then Python's layout of them.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int decpt = exponent + 1;  // digits are 0.d1d2... times ten to decpt
  const int n = static_cast<int>(digits.size());
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (n > 1) out.append(".").append(digits, 1, std::string::npos);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp;
  } else if (decpt <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-decpt), '0').append(digits);
  } else if (decpt < n) {
    out.append(digits, 0, static_cast<std::size_t>(decpt)).append(".").append(digits, static_cast<std::size_t>(decpt), std::string::npos);
  } else {
    out.append(digits).append(static_cast<std::size_t>(decpt - n), '0').append(".0");
  }
  return out;
}

std::string formatFloat(float value) {
  if (std::isnan(value) || std::isinf(value)) return formatDouble(value);
  // The fewest significant digits from six on that read back to the same float, printed as the
  // double they name.
  char buffer[64];
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
    const double rounded = std::strtod(buffer, nullptr);
    if (static_cast<float>(rounded) == value) return formatDouble(rounded);
  }
  return formatDouble(value);
}

namespace {

std::string base64(const std::string& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// One value of a scalar field (index < 0: a singular field).
void appendScalar(std::string& out, const Message& message, const FieldDescriptor* field, int index) {
  const Reflection* r = message.GetReflection();
  const bool rep = index >= 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(rep ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      out += std::to_string(rep ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field));
      break;
    // 64-bit integers are strings in JSON.
    case FieldDescriptor::CPPTYPE_INT64:
      out += '"' + std::to_string(rep ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field)) + '"';
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      out += '"' + std::to_string(rep ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field)) + '"';
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      const double v = rep ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field);
      const std::string text = formatDouble(v);
      if (std::isfinite(v)) out += text; else out += '"' + text + '"';
      break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      const float v = rep ? r->GetRepeatedFloat(message, field, index) : r->GetFloat(message, field);
      const std::string text = formatFloat(v);
      if (std::isfinite(v)) out += text; else out += '"' + text + '"';
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (rep ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field)) ? "true" : "false";
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const int v = rep ? r->GetRepeatedEnumValue(message, field, index) : r->GetEnumValue(message, field);
      const auto* value = field->enum_type()->FindValueByNumber(v);
      if (value) appendJsonString(out, value->name()); else out += std::to_string(v);
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& v = rep ? r->GetRepeatedStringReference(message, field, index, &scratch)
                                 : r->GetStringReference(message, field, &scratch);
      if (field->type() == FieldDescriptor::TYPE_BYTES) {
        out += '"' + base64(v) + '"';
      } else {
        appendJsonString(out, v);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      break;  // handled by the caller
  }
}

// A map key as JSON object keys write it (text for every key kind).
std::string mapKeyText(const Message& entry) {
  const FieldDescriptor* key = entry.GetDescriptor()->map_key();
  if (key->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
    return entry.GetReflection()->GetString(entry, key);
  }
  if (key->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) {
    return entry.GetReflection()->GetBool(entry, key) ? "true" : "false";
  }
  std::string text;
  appendScalar(text, entry, key, -1);
  if (!text.empty() && text.front() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

// One message being printed; an explicit stack of these replaces recursion, so deeply nested
// messages (routines of routines) cannot exhaust the thread's stack.
struct Frame {
  const Message* message = nullptr;
  int level = 0;  // indentation of the message's fields
  std::vector<const FieldDescriptor*> fields;
  std::size_t field = 0;
  bool open = false;  // the current repeated field's bracket is written
  int element = 0;
  std::vector<std::pair<std::string, const Message*>> entries;  // of the current map field
};

}  // namespace

std::string messageToJson(const Message& message) {
  std::string out;
  std::vector<Frame> stack;
  // Writes "{}" for an empty message, else "{" and pushes its frame.
  const auto openMessage = [&](const Message& m, int level) {
    Frame frame;
    frame.message = &m;
    frame.level = level;
    m.GetReflection()->ListFields(m, &frame.fields);
    if (frame.fields.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    stack.push_back(std::move(frame));
  };
  openMessage(message, 1);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.field == f.fields.size()) {
      out += '\n';
      appendIndent(out, f.level - 1);
      out += '}';
      stack.pop_back();
      continue;
    }
    const FieldDescriptor* field = f.fields[f.field];
    const Message& m = *f.message;
    const Reflection* r = m.GetReflection();
    if (!f.open) {
      if (f.field > 0) out += ',';
      out += '\n';
      appendIndent(out, f.level);
      appendJsonString(out, field->json_name());
      out += ": ";
      if (!field->is_repeated()) {
        ++f.field;
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
          const int level = f.level + 1;
          openMessage(r->GetMessage(m, field), level);  // may invalidate f
        } else {
          appendScalar(out, m, field, -1);
        }
        continue;
      }
      f.open = true;
      f.element = 0;
      f.entries.clear();
      if (field->is_map()) {
        out += '{';
        for (int i = 0, n = r->FieldSize(m, field); i < n; ++i) {
          const Message& entry = r->GetRepeatedMessage(m, field, i);
          f.entries.emplace_back(mapKeyText(entry), &entry);
        }
        // Sorted keys: equal messages give equal text whatever the map's inner order.
        std::stable_sort(f.entries.begin(), f.entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // A key set twice keeps its last value, as a map does.
        std::vector<std::pair<std::string, const Message*>> unique;
        for (auto& entry : f.entries) {
          if (!unique.empty() && unique.back().first == entry.first) {
            unique.back() = entry;
          } else {
            unique.push_back(entry);
          }
        }
        f.entries = std::move(unique);
      } else {
        out += '[';
      }
      continue;
    }
    const int count = field->is_map() ? static_cast<int>(f.entries.size()) : r->FieldSize(m, field);
    if (f.element == count) {
      out += '\n';
      appendIndent(out, f.level);
      out += field->is_map() ? '}' : ']';
      f.open = false;
      ++f.field;
      continue;
    }
    if (f.element > 0) out += ',';
    out += '\n';
    appendIndent(out, f.level + 1);
    const int index = f.element++;
    const int level = f.level + 2;
    if (field->is_map()) {
      const Message* entry = f.entries[static_cast<std::size_t>(index)].second;
      appendJsonString(out, f.entries[static_cast<std::size_t>(index)].first);
      out += ": ";
      const FieldDescriptor* value = entry->GetDescriptor()->map_value();
      if (value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        openMessage(entry->GetReflection()->GetMessage(*entry, value), level);
      } else {
        appendScalar(out, *entry, value, -1);
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      openMessage(r->GetRepeatedMessage(m, field, index), level);
    } else {
      appendScalar(out, m, field, index);
    }
  }
  return out;
}

namespace {

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool readHex4(std::string_view text, std::size_t at, unsigned& value) {
  if (at + 4 > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

// ---- quoted numbers as Python's json_format reads them ----------------------------------------
// A quoted number is read as Python's int() or float() reads the text (json_format's own rule):
// any Unicode white space around it, a sign, decimal digits of any script, single underscores
// between digits; float() also takes inf, infinity and nan in any case. What it accepts is
// handed to protobuf in one canonical spelling, so protobuf's reader (whose strtod would take
// "0x10" and stop at a NUL) never decides what such a text means.

// The first code point of each run of ten decimal digits other than ASCII's (Unicode 14, as
// Python's str.isdecimal).
constexpr char32_t kDigitZeros[] = {
    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,
    0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
    0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC,
    0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

// White space to Python's number parsers: ASCII's own (not the separators 0x1C to 0x1F, which
// str.isspace counts) and Unicode's beyond ASCII.
bool isPythonSpace(unsigned c) {
  return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text as Python hands it to its number parsers: white space as ' ', digits as ASCII digits,
// any other code point beyond ASCII (or a NUL) as a character no number has.
std::string pythonNumberText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned c = nextCodePoint(text, i);
    if (isPythonSpace(c)) {
      out += ' ';
    } else if (c > 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char mapped = '?';
      for (char32_t zero : kDigitZeros) {
        if (c >= zero && c < zero + 10) mapped = static_cast<char>('0' + (c - zero));
      }
      out += mapped;
    }
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, from at; appends the digits to out.
bool digitPart(std::string_view s, std::size_t& at, std::string& out) {
  if (at >= s.size() || !isDigit(s[at])) return false;
  while (at < s.size()) {
    if (isDigit(s[at])) {
      out += s[at++];
    } else if (s[at] == '_' && at + 1 < s.size() && isDigit(s[at + 1])) {
      ++at;
    } else {
      break;
    }
  }
  return true;
}

void skipSpaces(std::string_view s, std::size_t& at) {
  while (at < s.size() && s[at] == ' ') ++at;
}

// Python's int(text): the sign and the digits without leading zeros ("0" for zero, never "-0").
bool pythonInt(std::string_view text, bool& negative, std::string& digits) {
  const std::string s = pythonNumberText(text);
  std::size_t at = 0;
  skipSpaces(s, at);
  negative = at < s.size() && s[at] == '-';
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
  std::string raw;
  if (!digitPart(s, at, raw)) return false;
  skipSpaces(s, at);
  if (at != s.size()) return false;
  const std::size_t first = raw.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : raw.substr(first);
  if (digits == "0") negative = false;
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// An ASCII decimal number to the nearest double, whatever the process's locale (a script may
// have set one whose decimal point is a comma); overflow gives an infinity as in Python.
double decimalToDouble(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Python's float(text).
bool pythonFloat(std::string_view text, double& value) {
  const std::string s = pythonNumberText(text);
  std::size_t at = 0;
  skipSpaces(s, at);
  std::size_t end = s.size();
  while (end > at && s[end - 1] == ' ') --end;
  std::string_view body(s.data() + at, end - at);
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  const double sign = negative ? -1.0 : 1.0;
  if (equalsIgnoringCase(body, "inf") || equalsIgnoringCase(body, "infinity")) {
    value = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  if (equalsIgnoringCase(body, "nan")) {
    value = std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    return true;
  }
  std::string clean = negative ? "-" : "";
  std::size_t i = 0;
  const bool whole = digitPart(body, i, clean);
  bool fraction = false;
  if (i < body.size() && body[i] == '.') {
    clean += body[i++];
    fraction = digitPart(body, i, clean);
  }
  if (!whole && !fraction) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    clean += 'e';
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) clean += body[i++];
    if (!digitPart(body, i, clean)) return false;
  }
  if (i != body.size()) return false;
  value = decimalToDouble(clean);
  return true;
}

// A double stored in a float field as Python's protobuf stores it: rounded to nearest, up to
// the largest float itself from there to half a step beyond it, an infinity past that (where
// the conversion itself would be undefined).
float toFloat(double value) {
  constexpr double kOverflow = 3.4028235677973366e38;  // FLT_MAX plus half its last step
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::fabs(value) > kOverflow) return value > 0 ? kInfinity : -kInfinity;
  if (std::fabs(value) > kMax) return value > 0 ? kMax : -kMax;
  return static_cast<float>(value);
}

std::string floatText(double value, bool single) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  return single ? formatFloat(static_cast<float>(value)) : formatDouble(value);
}

// Whether a decimal magnitude (no leading zeros) lies within [-low, high] of an integer kind.
bool integerFits(const FieldDescriptor* field, bool negative, const std::string& digits) {
  const char* high = nullptr;
  const char* low = nullptr;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_ENUM: high = "2147483647", low = "2147483648"; break;
    case FieldDescriptor::CPPTYPE_UINT32: high = "4294967295", low = "0"; break;
    case FieldDescriptor::CPPTYPE_INT64:
      high = "9223372036854775807", low = "9223372036854775808";
      break;
    default: high = "18446744073709551615", low = "0"; break;
  }
  const std::string_view bound = negative ? low : high;
  return digits.size() < bound.size() || (digits.size() == bound.size() && digits <= bound);
}

bool isIntegerKind(const FieldDescriptor* field) {
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64: return true;
    default: return false;
  }
}

// Objects nested deeper than this are refused: the protobuf parser's own limit, so no document
// it would accept is lost, and what the check keeps stays small however the text is shaped.
constexpr std::size_t kMaxObjectDepth = 100;

// The strict front of every JSON read: RFC 8259 text (no trailing commas, single quotes, bare
// "1." or NaN, control characters in strings, byte-order mark or trailing data), as Python's json
// module reads it for json_format.Parse, plus what json_format refuses and the protobuf parser
// would quietly reinterpret: a member named twice in one object (names compared decoded), null
// as an array element and an array directly inside an array (no message field takes either).
// Along the message's schema it also reads members and numbers as json_format does: a member the
// message lacks is refused, and so is a quoted number that Python's int() or float() would not
// read (protobuf's own reader takes "0x10"), or one out of its field's range; a quoted number
// Python reads is passed on in canonical form. And it adds up what protobuf's parse of the text
// may take, so the parse is entered only when that much memory can be had.
// One pass without recursion; it keeps the open containers (at most 2 * kMaxObjectDepth + 1)
// and the member names of the open objects, so its memory stays a small multiple of the text.
class StrictJson {
 public:
  StrictJson(std::string_view text, const google::protobuf::Descriptor* type)
      : text_(text), type_(type) {}

  // Checks the whole text; the schema's first complaint is raised only once the text is known
  // to be JSON, as Python parses the JSON before it reads the message.
  void check() {
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    }
    value(Slot{nullptr, false}, type_);
    while (!stack_.empty()) {
      skipSpace();
      Open& open = stack_.back();
      const bool first = open.fresh;
      open.fresh = false;
      if (open.object) {
        if (first && at_ < text_.size() && text_[at_] == '}') {
          ++at_;
          closeObject();
        } else if (first) {
          member();
        } else {
          afterMember();
        }
      } else if (first && at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        stack_.pop_back();
      } else if (first) {
        element();
      } else {
        afterElement();
      }
    }
    skipSpace();
    if (at_ != text_.size()) fail("Extra data", at_);
    if (!schema_error_.empty()) throw ParseError(schema_error_);
  }

  // What protobuf's parse of the text may take at its peak, with a margin: measured, the text a
  // few times over (its tokens, the wire form built from them, the fields' copies) and, per
  // object, about the size of its message.
  std::size_t parseMemory() const { return 6 * text_.size() + memory_ + kVtkBuildHeadroom; }

  // The text protobuf is to parse: the original, or with canonical quoted numbers.
  std::string_view parseText() {
    if (edits_.empty()) return text_;
    std::size_t from = 0;
    for (const Edit& edit : edits_) {
      edited_.append(text_.substr(from, edit.from - from)).append(edit.text);
      from = edit.to;
    }
    edited_.append(text_.substr(from));
    return edited_;
  }

 private:
  // The field a value fills (none: no schema to read it by), and whether as one element of it.
  struct Slot {
    const FieldDescriptor* field;
    bool element;
  };
  struct Open {
    bool object;
    bool fresh;               // nothing read inside yet
    std::size_t first_key;    // this object's names start here in keys_
    std::size_t arena_mark;   // and their decoded copies here in arena_
    const google::protobuf::Descriptor* message;  // an object's fields, by the schema
    const FieldDescriptor* field;  // a map object's map field, an array's repeated field
    const FieldDescriptor* member;  // in a message object: the field of the member being read
    std::size_t elements;           // in an array: elements begun
  };
  struct Key {
    std::size_t offset;  // in the text, or in arena_ when decoded
    std::uint32_t length;
    bool decoded;
  };
  struct Edit {
    std::size_t from, to;  // the quoted number's span in the text
    std::string text;
  };

  [[noreturn]] void fail(const std::string& what, std::size_t where) const {
    // Python's wording and place: line, column and character counted in code points.
    std::size_t line = 1, column = 1, chars = 0;
    for (std::size_t i = 0; i < where && i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if ((c & 0xC0) == 0x80) continue;
      ++chars;
      if (c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw ParseError("Failed to load JSON: " + what + ": line " + std::to_string(line) +
                     " column " + std::to_string(column) + " (char " + std::to_string(chars) +
                     ").");
  }

  // Where the value being read sits, as json_format names it: Chain.bodies[0].pose.position.x.
  std::string path() const {
    std::string out = type_ ? type_->name() : "";
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      const Open& open = stack_[i];
      if (!open.object) {
        out += "[" + std::to_string(open.elements - 1) + "]";
      } else if (const Key* key = currentKey(i)) {
        out.append(open.field ? "[" : ".").append(name(*key)).append(open.field ? "]" : "");
      }
    }
    return out;
  }

  // The name of the member being read in the open object at depth (none before the first).
  const Key* currentKey(std::size_t depth) const {
    const std::size_t end = depth + 1 < stack_.size() ? stack_[depth + 1].first_key : keys_.size();
    return end > stack_[depth].first_key ? &keys_[end - 1] : nullptr;
  }

  // The first value the schema refuses, worded as json_format words it; reading goes on.
  void refuse(const FieldDescriptor* field, const std::string& what) {
    if (!schema_error_.empty()) return;
    const std::string text = what + " at " + path();
    // The innermost message member that holds the value names the field, unless it is a oneof's.
    std::size_t depth = stack_.size();
    while (depth > 0 && !(stack_[depth - 1].object && stack_[depth - 1].message)) --depth;
    const FieldDescriptor* named = depth > 0 ? stack_[depth - 1].member : field;
    const Key* key = depth > 0 ? currentKey(depth - 1) : nullptr;
    if (named && key && !named->containing_oneof()) {
      schema_error_ = "Failed to parse " + std::string(name(*key)) + " field: " + text + ".";
    } else {
      schema_error_ = text;
    }
  }

  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }

  // A field's single value (not the field's array or map as a whole).
  static bool single(Slot slot) {
    return slot.field && (slot.element || !slot.field->is_repeated());
  }

  // Roughly a message's size in memory: a word or three per field.
  void countMessage(const google::protobuf::Descriptor* message) {
    memory_ += message ? 24 * static_cast<std::size_t>(message->field_count()) + 96 : 256;
  }

  // One value at at_; an object or array is only opened (pushed), its content read by the loop.
  // top: the message of the whole text, for the first value only.
  void value(Slot slot, const google::protobuf::Descriptor* top = nullptr) {
    skipSpace();
    if (at_ >= text_.size()) fail("Expecting value", at_);
    const char c = text_[at_];
    if (slot.field && !slot.element && slot.field->is_repeated() && !slot.field->is_map() &&
        c != '[' && c != 'n') {
      // protobuf would take a single value as a one-element list.
      refuse(slot.field, "repeated field " + slot.field->json_name() + " must be in []");
    }
    if (c == '{') {
      if (objects_ == kMaxObjectDepth) {
        fail("objects nested more than " + std::to_string(kMaxObjectDepth) + " deep", at_);
      }
      ++objects_;
      ++at_;
      Open open{true, true, keys_.size(), arena_.size(), top, nullptr, nullptr, 0};
      if (slot.field && !slot.element && slot.field->is_map()) {
        open.field = slot.field;
      } else if (single(slot) && slot.field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
                 !isWellKnown(slot.field->message_type())) {
        open.message = slot.field->message_type();
      }
      countMessage(open.message);
      stack_.push_back(open);
    } else if (c == '[') {
      if (!stack_.empty() && !stack_.back().object) fail("array inside an array", at_);
      ++at_;
      const bool repeated = slot.field && !slot.element && slot.field->is_repeated();
      stack_.push_back({false, true, keys_.size(), arena_.size(), nullptr,
                        repeated ? slot.field : nullptr, nullptr, 0});
    } else if (c == '"') {
      const std::size_t start = at_;
      const std::size_t mark = arena_.size();
      // Only a number's or bool's text is read (decoded); any other string is only stepped over.
      const bool read = single(slot) &&
                        slot.field->cpp_type() != FieldDescriptor::CPPTYPE_STRING &&
                        slot.field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE;
      Key content{};
      string(read ? &content : nullptr);
      if (read) quotedScalar(slot.field, name(content), start);
      arena_.resize(mark);
      memory_ += 96;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = at_;
      number();
      if (single(slot) && slot.field->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
        floatNumber(slot.field, start);
      }
      memory_ += 96;
    } else if (!literal("true") && !literal("false")) {
      const std::size_t start = at_;
      if (!literal("null")) fail("Expecting value", at_);
      if (!stack_.empty() && !stack_.back().object) fail("null as an array element", start);
      // A map's null still makes an entry.
      memory_ += 96;
      if (single(slot) && slot.field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
          !stack_.empty() && stack_.back().field) {
        countMessage(slot.field->message_type());
      }
    } else {
      memory_ += 96;
    }
  }

  static bool isWellKnown(const google::protobuf::Descriptor* message) {
    return message->file()->package() == "google.protobuf";
  }

  // A string given for a number, enum or bool field: numbers read as Python reads them.
  void quotedScalar(const FieldDescriptor* field, std::string_view content, std::size_t start) {
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_DOUBLE:
      case FieldDescriptor::CPPTYPE_FLOAT: {
        double number = 0;
        if (content == "nan") {
          refuse(field, "Couldn't parse float \"nan\", use \"NaN\" instead");
        } else if (!pythonFloat(content, number)) {
          refuse(field, "Couldn't parse float: " + std::string(content));
        } else {
          const bool single = field->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT;
          if (single) number = toFloat(number);
          edit(start, at_, floatText(number, single));
        }
        return;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        if (field->enum_type()->FindValueByName(std::string(content))) return;
        bool negative = false;
        std::string digits;
        const std::string invalid = "Invalid enum value " + std::string(content) +
                                    " for enum type " + field->enum_type()->full_name();
        if (!pythonInt(content, negative, digits)) {
          refuse(field, invalid);
        } else if (!integerFits(field, negative, digits)) {
          // Python stores such a number cut to 32 bits; refused rather than changed.
          refuse(field, "Value out of range: " + std::string(content));
        } else {
          const std::string number = (negative ? "-" : "") + digits;
          const bool open = field->enum_type()->file()->syntax() ==
                            google::protobuf::FileDescriptor::SYNTAX_PROTO3;
          if (!open && !field->enum_type()->FindValueByNumber(std::stoi(number))) {
            refuse(field, invalid);
          } else {
            edit(start, at_, number);  // protobuf takes an enum's number unquoted
          }
        }
        return;
      }
      case FieldDescriptor::CPPTYPE_BOOL:
        refuse(field, "Expected true or false without quotes");
        return;
      default:
        if (isIntegerKind(field)) quotedInteger(field, content, start, at_);
    }
  }

  // A quoted integer, a field's value or a map's key, from start to end in the text.
  void quotedInteger(const FieldDescriptor* field, std::string_view content, std::size_t start,
                     std::size_t end) {
    bool negative = false;
    std::string digits;
    if (content.find(' ') != std::string_view::npos || !pythonInt(content, negative, digits)) {
      refuse(field, "Couldn't parse integer: \"" + std::string(content) + "\"");
    } else if (!integerFits(field, negative, digits)) {
      refuse(field, "Value out of range: " + std::string(content));
    } else {
      edit(start, end, "\"" + std::string(negative ? "-" : "") + digits + "\"");
    }
  }

  // A bare number for a float field: json_format refuses a fraction or exponent form beyond the
  // largest float, where protobuf would round it to that float; an integer it reads as Python's
  // float() of it, so a large one becomes infinity there too.
  void floatNumber(const FieldDescriptor* field, std::size_t start) {
    const std::string token(text_.substr(start, at_ - start));
    const double number = decimalToDouble(token);
    if (std::fabs(number) <= std::numeric_limits<float>::max()) return;
    if (token.find_first_of(".eE") != std::string::npos) {
      refuse(field, number > 0 ? "Float value too large" : "Float value too small");
    } else {
      edit(start, at_, floatText(toFloat(number), true));
    }
  }

  // Replaces the token from start to end when the canonical text differs.
  void edit(std::size_t start, std::size_t end, std::string canonical) {
    if (text_.compare(start, end - start, canonical) == 0) return;
    edits_.push_back({start, end, std::move(canonical)});
  }

  void element() {
    Open& open = stack_.back();
    ++open.elements;
    value(Slot{open.field, true});
  }

  // A member's name, its colon and its value.
  void member() {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != '"') {
      fail("Expecting property name enclosed in double quotes", at_);
    }
    const std::size_t start = at_;
    Key key{};
    string(&key);
    const std::size_t end = at_;
    keys_.push_back(key);
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != ':') fail("Expecting ':' delimiter", at_);
    ++at_;
    Open& open = stack_.back();
    Slot slot{nullptr, false};
    if (open.message) {
      const std::string text(name(key));
      const FieldDescriptor* field = nullptr;
      for (int i = 0; i < open.message->field_count() && !field; ++i) {
        if (open.message->field(i)->json_name() == text) field = open.message->field(i);
      }
      if (!field) field = open.message->FindFieldByName(text);
      open.member = field;
      if (!field) unknownMember(*open.message, text);
      slot = Slot{field, false};
    } else if (open.field) {
      mapKey(open.field->message_type()->map_key(), name(key), start, end);
      slot = Slot{open.field->message_type()->map_value(), false};
    }
    value(slot);
  }

  void unknownMember(const google::protobuf::Descriptor& message, const std::string& member) {
    if (!schema_error_.empty()) return;
    std::string fields;
    for (int i = 0; i < message.field_count(); ++i) {
      fields += (i ? ", '" : "'") + message.field(i)->json_name() + "'";
    }
    // The path up to the object, without the member.
    const std::string at = path();
    schema_error_ = "Message type \"" + message.full_name() + "\" has no field named \"" + member +
                    "\" at \"" + at.substr(0, at.size() - member.size() - 1) +
                    "\".\n Available Fields(except extensions): \"[" + fields + "]\"";
  }

  // A map key is text in JSON; one of a number or bool key must read as json_format reads it.
  void mapKey(const FieldDescriptor* key, std::string_view text, std::size_t start,
              std::size_t end) {
    if (key->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) {
      if (text != "true" && text != "false") {
        refuse(key, "Expected \"true\" or \"false\", not " + std::string(text));
      }
      return;
    }
    if (isIntegerKind(key)) quotedInteger(key, text, start, end);
  }

  // After a member of the innermost object: a comma and the next member, or its end.
  void afterMember() {
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      member();
    } else if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      closeObject();
    } else {
      fail("Expecting ',' delimiter", at_);
    }
  }

  void afterElement() {
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      skipSpace();
      element();
    } else if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      stack_.pop_back();
    } else {
      fail("Expecting ',' delimiter", at_);
    }
  }

  std::string_view name(const Key& key) const {
    return key.decoded ? std::string_view(arena_).substr(key.offset, key.length)
                       : text_.substr(key.offset, key.length);
  }

  // Python checks an object's names once the object is read, so an inner object's repeat is
  // reported before an outer one's, and within an object the first name to come again.
  void closeObject() {
    const Open open = stack_.back();
    const std::size_t n = keys_.size() - open.first_key;
    if (n > 1) {
      std::vector<std::uint32_t> order(n);
      for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
      const Key* keys = keys_.data() + open.first_key;
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return name(keys[a]) < name(keys[b]);
      });
      std::size_t repeat = n;
      for (std::size_t i = 1; i < n; ++i) {
        if (name(keys[order[i]]) == name(keys[order[i - 1]])) {
          repeat = std::min<std::size_t>(repeat, order[i]);
        }
      }
      if (repeat < n) {
        throw ParseError("Failed to load JSON: duplicate key " + std::string(name(keys[repeat])) +
                         ".");
      }
    }
    keys_.resize(open.first_key);
    arena_.resize(open.arena_mark);
    stack_.pop_back();
    --objects_;
  }

  // The string whose quote is at at_; a member name is recorded in key (decoded when escaped).
  void string(Key* key) {
    const std::size_t start = at_++;
    const std::size_t first = at_;
    std::size_t arena_start = arena_.size();
    bool escaped = false;
    while (true) {
      if (at_ >= text_.size()) fail("Unterminated string starting at", start);
      const char c = text_[at_];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at", at_);
      if (c != '\\') {
        if (escaped && key) arena_ += c;
        ++at_;
        continue;
      }
      if (!escaped && key) {
        arena_.append(text_.substr(first, at_ - first));
        arena_start = arena_.size() - (at_ - first);
      }
      escaped = true;
      const std::size_t escape = at_;
      if (++at_ >= text_.size()) fail("Unterminated string starting at", start);
      const char e = text_[at_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!readHex4(text_, at_, code)) fail("Invalid \\uXXXX escape", escape + 1);
          at_ += 4;
          unsigned low = 0;
          if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0 &&
              readHex4(text_, at_ + 2, low) && low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at_ += 6;
          }
          if (key) appendUtf8(arena_, code);
          continue;
        }
        default: fail("Invalid \\escape", escape);
      }
      if (key) arena_ += plain;
    }
    if (key) {
      if (escaped) {
        *key = {arena_start, static_cast<std::uint32_t>(arena_.size() - arena_start), true};
      } else {
        *key = {first, static_cast<std::uint32_t>(at_ - first), false};
      }
    }
    ++at_;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; what follows a bad part is left to the
  // caller, which then expects a delimiter there, as Python reports it.
  void number() {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    if (text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (digits() == 0) {
      fail("Expecting value", start);
    }
    if (at_ + 1 < text_.size() && text_[at_] == '.' && text_[at_ + 1] >= '0' &&
        text_[at_ + 1] <= '9') {
      ++at_;
      digits();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      std::size_t next = at_ + 1;
      if (next < text_.size() && (text_[next] == '+' || text_[next] == '-')) ++next;
      if (next < text_.size() && text_[next] >= '0' && text_[next] <= '9') {
        at_ = next;
        digits();
      }
    }
  }

  std::string_view text_;
  const google::protobuf::Descriptor* type_;
  std::size_t at_ = 0;
  std::size_t objects_ = 0;  // open objects
  std::vector<Open> stack_;
  std::vector<Key> keys_;
  std::string arena_;
  std::string schema_error_;  // the first, raised once the text is known to be JSON
  std::size_t memory_ = 0;    // what the parse may take beyond the text's multiple
  std::vector<Edit> edits_;   // in text order
  std::string edited_;
};

}  // namespace

void messageFromJson(const std::string& text, google::protobuf::Message& out) {
  StrictJson strict(text, out.GetDescriptor());
  strict.check();
  // protobuf is not safe against a failing allocation (it may throw from a destructor and end
  // the process): enter it only with the room its parse may take.
  requireMemory(strict.parseMemory());
  const std::string_view parse = strict.parseText();
  std::unique_ptr<google::protobuf::Message> fresh(out.New());
  const auto status = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(parse.data(), parse.size()), fresh.get());
  if (!status.ok()) throw ParseError(std::string(status.message()));
  out.GetReflection()->Swap(fresh.get(), &out);
}

}  // namespace pelmora
