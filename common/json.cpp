#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

// Objects nested deeper than this are refused: the protobuf parser's own limit, so no document
// it would accept is lost, and what the check keeps stays small however the text is shaped.
constexpr std::size_t kMaxObjectDepth = 100;

// The strict front of every JSON read: RFC 8259 text (no trailing commas, single quotes, bare
// "1." or NaN, control characters in strings, byte-order mark or trailing data), as Python's json
// module reads it for json_format.Parse, plus what json_format refuses and the protobuf parser
// would quietly reinterpret: a member named twice in one object (names compared decoded), null
// as an array element and an array directly inside an array (no message field takes either).
// One pass without recursion; it keeps the open containers (at most 2 * kMaxObjectDepth + 1)
// and the member names of the open objects, so its memory stays a small multiple of the text.
class StrictJson {
 public:
  explicit StrictJson(std::string_view text) : text_(text) {}

  void check() {
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    }
    value();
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
  }

 private:
  struct Open {
    bool object;
    bool fresh;               // nothing read inside yet
    std::size_t first_key;    // this object's names start here in keys_
    std::size_t arena_mark;   // and their decoded copies here in arena_
  };
  struct Key {
    std::size_t offset;  // in the text, or in arena_ when decoded
    std::uint32_t length;
    bool decoded;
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

  // One value at at_; an object or array is only opened (pushed), its content read by the loop.
  void value() {
    skipSpace();
    if (at_ >= text_.size()) fail("Expecting value", at_);
    const char c = text_[at_];
    if (c == '{') {
      if (objects_ == kMaxObjectDepth) {
        fail("objects nested more than " + std::to_string(kMaxObjectDepth) + " deep", at_);
      }
      ++objects_;
      ++at_;
      stack_.push_back({true, true, keys_.size(), arena_.size()});
    } else if (c == '[') {
      if (!stack_.empty() && !stack_.back().object) fail("array inside an array", at_);
      ++at_;
      stack_.push_back({false, true, 0, 0});
    } else if (c == '"') {
      string(nullptr);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number();
    } else if (!literal("true") && !literal("false")) {
      const std::size_t start = at_;
      if (!literal("null")) fail("Expecting value", at_);
      if (!stack_.empty() && !stack_.back().object) fail("null as an array element", start);
    }
  }

  void element() { value(); }

  // A member's name, its colon and its value.
  void member() {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != '"') {
      fail("Expecting property name enclosed in double quotes", at_);
    }
    Key key{};
    string(&key);
    keys_.push_back(key);
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != ':') fail("Expecting ':' delimiter", at_);
    ++at_;
    value();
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
  std::size_t at_ = 0;
  std::size_t objects_ = 0;  // open objects
  std::vector<Open> stack_;
  std::vector<Key> keys_;
  std::string arena_;
};

}  // namespace

void messageFromJson(const std::string& text, google::protobuf::Message& out) {
  StrictJson(text).check();
  std::unique_ptr<google::protobuf::Message> fresh(out.New());
  const auto status = google::protobuf::util::JsonStringToMessage(text, fresh.get());
  if (!status.ok()) throw ParseError(std::string(status.message()));
  out.GetReflection()->Swap(fresh.get(), &out);
}

}  // namespace pelmora
