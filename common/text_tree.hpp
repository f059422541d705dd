#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace pelmora {

// Largest text one tree listing builds: a tree whose nodes are listed many times over (a node
// mounted or added repeatedly at several levels) fails cleanly instead of exhausting memory.
constexpr std::size_t kMaxTreeTextBytes = std::size_t{1} << 28;
// Larger starting depths would only build absurd indentation.
constexpr long long kMaxTreeIndentDepth = 1LL << 26;

// MemoryError (bad_alloc) when more bytes would take the listing that began at offset start of
// out past kMaxTreeTextBytes.
inline void reserveTreeText(const std::string& out, std::size_t more, std::size_t start = 0) {
  if (more > kMaxTreeTextBytes - (out.size() - start)) throw std::bad_alloc();
}

// One line of the text form of nodes and behaviours: "'{name}' (type={type})\n", indented two
// spaces per level of depth (none for depth <= 0), for the listing that began at start. The line
// is sized once and filled in place: listings are mostly these lines.
inline void appendTreeLine(std::string& out, const std::string& name, const std::string& type,
                           long long depth, std::size_t start = 0) {
  constexpr char kOpen[] = "'";
  constexpr char kMiddle[] = "' (type=";
  constexpr char kClose[] = ")\n";
  const std::size_t indent = depth > 0 ? static_cast<std::size_t>(depth) * 2 : 0;
  const std::size_t line =
      indent + (sizeof kOpen - 1) + name.size() + (sizeof kMiddle - 1) + type.size() +
      (sizeof kClose - 1);
  reserveTreeText(out, line, start);
  const std::size_t at = out.size();
  out.append(line, ' ');
  char* to = &out[at] + indent;
  auto put = [&to](const char* text, std::size_t size) {
    std::memcpy(to, text, size);
    to += size;
  };
  put(kOpen, sizeof kOpen - 1);
  put(name.data(), name.size());
  put(kMiddle, sizeof kMiddle - 1);
  put(type.data(), type.size());
  put(kClose, sizeof kClose - 1);
}

}  // namespace pelmora
