#pragma once

#include <cstddef>
#include <new>
#include <string>

namespace pelmora {

// Largest text one tree listing builds: a tree whose nodes are listed many times over (a node
// mounted or added repeatedly at several levels) fails cleanly instead of exhausting memory.
constexpr std::size_t kMaxTreeTextBytes = std::size_t{1} << 28;
// Larger starting depths would only build absurd indentation.
constexpr long long kMaxTreeIndentDepth = 1LL << 26;

// MemoryError (bad_alloc) when more bytes would take out past kMaxTreeTextBytes.
inline void reserveTreeText(const std::string& out, std::size_t more) {
  if (more > kMaxTreeTextBytes - out.size()) throw std::bad_alloc();
}

// One line of the text form of nodes and behaviours: "'{name}' (type={type})\n", indented two
// spaces per level of depth (none for depth <= 0).
inline void appendTreeLine(std::string& out, const std::string& name, const std::string& type,
                           long long depth) {
  const std::size_t indent = depth > 0 ? static_cast<std::size_t>(depth) * 2 : 0;
  reserveTreeText(out, indent + name.size() + type.size() + 10);
  out.append(indent, ' ');
  out += '\'';
  out += name;
  out += "' (type=";
  out += type;
  out += ")\n";
}

}  // namespace pelmora
