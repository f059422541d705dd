#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/export.hpp"

namespace pelmora {

// True when a file or folder of that path exists. Inside a BuildScope, as the scope first saw it.
PELMORA_API bool pathExists(const std::string& path);
PELMORA_API bool isDirectory(const std::string& path);

// ASCII lower case, as the file-name ending checks compare names.
PELMORA_API std::string toLower(std::string text);
PELMORA_API bool endsWith(const std::string& text, const std::string& suffix);

// Joins folder and name the way os.path.join does (an absolute name replaces the folder).
PELMORA_API std::string joinPath(const std::string& folder, const std::string& name);

// What identifies a file's content for the core's caches: the file itself (device and inode, so
// every path and link to it resolves to one stamp), its size and modification time (nanoseconds).
// One stat call, none inside a BuildScope that saw the path. None when the path does not name a
// regular file.
struct PELMORA_API FileStamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long mtime_ns = 0;
  bool operator<(const FileStamp& o) const;
  bool operator==(const FileStamp& o) const;
};
PELMORA_API std::optional<FileStamp> fileStamp(const std::string& path);
// The same, always asked now: whether a file changed while it was read.
PELMORA_API std::optional<FileStamp> fileStampNow(const std::string& path);
// Creates the folder and its missing parents (like os.makedirs(exist_ok=True)); OSError with the
// path that failed.
PELMORA_API void makeDirectories(const std::string& path);

// The whole file; OSError with errno and path on failure (IsADirectoryError for a folder).
PELMORA_API std::string readFile(const std::string& path);
// The same, refusing a file of more than max_size bytes with OSError EFBIG before reading it.
PELMORA_API std::string readFile(const std::string& path, std::size_t max_size);

// Writes content to a temporary file in the target's folder, flushes and closes it with every
// result checked, then renames it over the target: a failure leaves the old file as it was and
// throws OSError. A new file gets the usual permissions (0666 less the umask); an existing file
// keeps its mode, owner and group, and one the process may not write is refused
// (PermissionError) untouched. Where a rename would change the file for others or cannot be
// done (a folder the process may not write, a second hard link, an owner or group it cannot
// give, not a regular file), the content is written into the file itself instead: truncated,
// written and flushed, not atomic.
PELMORA_API void writeFileAtomically(const std::string& path, const std::string& content);

}  // namespace pelmora
