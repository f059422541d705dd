#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "common/errors.hpp"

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

// Reads the string whose opening quote is at text[at]; false when the text ends inside it or an
// escape is malformed (the parser then reports the text).
bool readString(std::string_view text, std::size_t& at, std::string& out) {
  out.clear();
  for (++at; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      ++at;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++at >= text.size()) return false;
    switch (text[at]) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned code = 0;
        if (!readHex4(text, at + 1, code)) return false;
        at += 4;
        unsigned low = 0;
        if (code >= 0xD800 && code < 0xDC00 && at + 2 < text.size() && text[at + 1] == '\\' &&
            text[at + 2] == 'u' && readHex4(text, at + 3, low) && low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          at += 6;
        }
        appendUtf8(out, code);
        break;
      }
      default: out += text[at];
    }
  }
  return false;
}

// Python's json_format.Parse refuses an object that names a member twice, where the protobuf
// parser would keep one of them. Names are compared decoded ("a" and "\u0061" are one member).
// Walks the text once, without recursion; malformed text is left to the parser.
void refuseDuplicateKeys(std::string_view text) {
  std::vector<std::set<std::string>> objects;
  std::vector<bool> in_object;
  std::string key;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '{' || c == '[') {
      in_object.push_back(c == '{');
      if (c == '{') objects.emplace_back();
      ++at;
    } else if (c == '}' || c == ']') {
      if (in_object.empty() || in_object.back() != (c == '}')) return;
      if (in_object.back()) objects.pop_back();
      in_object.pop_back();
      ++at;
    } else if (c == '"') {
      if (!readString(text, at, key)) return;
      std::size_t next = at;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t' ||
                                    text[next] == '\n' || text[next] == '\r')) {
        ++next;
      }
      const bool is_key = !in_object.empty() && in_object.back() && next < text.size() &&
                          text[next] == ':';
      if (is_key && !objects.back().insert(key).second) {
        throw ParseError("Failed to load JSON: duplicate key " + key + ".");
      }
    } else {
      ++at;
    }
  }
}

}  // namespace

void messageFromJson(const std::string& text, google::protobuf::Message& out) {
  refuseDuplicateKeys(text);
  std::unique_ptr<google::protobuf::Message> fresh(out.New());
  const auto status = google::protobuf::util::JsonStringToMessage(text, fresh.get());
  if (!status.ok()) throw ParseError(std::string(status.message()));
  out.GetReflection()->Swap(fresh.get(), &out);
}

}  // namespace pelmora
