#include "common/files.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/build_scope.hpp"
#include "common/errors.hpp"

namespace pelmora {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t newFileMode() {
  // umask can only be read by setting it; restore at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The path a write through path lands on: symbolic links of the last component followed (also a
// dangling one, whose target is then created), so the link stays and its target gets the content.
// Folders on the way need no resolving: the rename happens in the same folder either way.
std::string resolveLastComponent(const std::string& path) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (hops == 40) throw OSError(ELOOP, path);
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) throw OSError(errno, path);
    if (static_cast<std::size_t>(n) == target.size()) throw OSError(ENAMETOOLONG, path);
    const std::string text(target.data(), static_cast<std::size_t>(n));
    current = !text.empty() && text[0] == '/' ? text : joinPath(folderOf(current), text);
  }
}

// Writes all of content to fd and flushes it to the disk: 0, or the first failure's errno.
int writeAndSync(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // EINVAL: a pipe or device, which keeps nothing to flush.
  if (::fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

// The whole content into the existing file itself: truncated, written, flushed. Its owner,
// group, mode, links and extended attributes stay. Not atomic: a failure part way leaves it cut.
void writeInPlace(const std::string& path, const std::string& target, const std::string& content) {
  // Non-blocking open: a pipe nobody reads is refused (ENXIO) instead of waiting forever.
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw OSError(errno, path);
  int err = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
  if (err == 0) err = writeAndSync(fd, content);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw OSError(err, path);
}

}  // namespace

namespace {

// stat(), answered by the thread's build scope when there is one.
bool statOf(const std::string& path, struct stat& st) {
  if (BuildScope* scope = BuildScope::current()) return scope->status(path, st) == 0;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<FileStamp> stampOf(bool found, const struct stat& st) {
  if (!found || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.device = static_cast<unsigned long long>(st.st_dev);
  stamp.inode = static_cast<unsigned long long>(st.st_ino);
  stamp.size = static_cast<long long>(st.st_size);
  stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace

bool pathExists(const std::string& path) {
  struct stat st;
  return statOf(path, st);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string toLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool FileStamp::operator<(const FileStamp& o) const {
  return std::tie(device, inode, size, mtime_ns) < std::tie(o.device, o.inode, o.size, o.mtime_ns);
}

bool FileStamp::operator==(const FileStamp& o) const {
  return device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat st;
  const bool found = statOf(path, st);
  return stampOf(found, st);
}

std::optional<FileStamp> fileStampNow(const std::string& path) {
  struct stat st;
  const bool found = ::stat(path.c_str(), &st) == 0;
  return stampOf(found, st);
}

void makeDirectories(const std::string& path) {
  // Ancestors first, found by walking up without recursion.
  std::vector<std::string> missing;
  for (std::string folder = path; !folder.empty() && !isDirectory(folder);) {
    missing.push_back(folder);
    const std::string parent = folderOf(folder);
    if (parent == folder || parent == "." || parent == "/") break;
    folder = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) throw OSError(errno, *it);
    if (!isDirectory(*it)) throw OSError(ENOTDIR, *it);
  }
}

std::string readFile(const std::string& path) {
  return readFile(path, static_cast<std::size_t>(-1));
}

std::string readFile(const std::string& path, std::size_t max_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OSError(errno, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw OSError(err, path);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw OSError(EISDIR, path);
  }
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    throw OSError(EFBIG, path);
  }
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw OSError(err, path);
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (static_cast<std::size_t>(n) > max_size - content.size()) {
      ::close(fd);
      throw OSError(EFBIG, path);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

void writeFileAtomically(const std::string& path, const std::string& content) {
  if (isDirectory(path)) throw OSError(EISDIR, path);
  const std::string target = resolveLastComponent(path);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    // The rename needs only the folder's permission, so it would replace a file the user made
    // read-only: refuse as opening it for writing would (effective ids, as open uses).
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
      throw OSError(errno, path);
    }
    // A rename would change the file for others, or cannot be done: write into the file itself,
    // as opening it for writing would.
    const bool folder_writable =
        ::faccessat(AT_FDCWD, folderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    const bool owner_kept = st.st_uid == ::geteuid() || ::geteuid() == 0;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !folder_writable || !owner_kept) {
      writeInPlace(path, target, content);
      return;
    }
  }
  std::string temp = folderOf(target) + "/.pelmora-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw OSError(errno, path);
  temp.assign(name.data());

  auto discard = [&] {
    ::close(fd);
    ::unlink(temp.c_str());
  };
  auto fail = [&](int err) {
    discard();
    throw OSError(err, path);
  };
  if (exists) {
    // Owner and group as the file had them (before the mode: a change of owner clears set-id
    // bits); a group the user is no member of cannot be given, and then the file is written in
    // place instead.
    struct stat made;
    if (::fstat(fd, &made) != 0) fail(errno);
    if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
        ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      if (errno != EPERM) fail(errno);
      discard();
      writeInPlace(path, target, content);
      return;
    }
  }
  const mode_t mode = exists ? (st.st_mode & 07777) : newFileMode();
  if (::fchmod(fd, mode) != 0) fail(errno);
  if (const int err = writeAndSync(fd, content)) fail(err);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw OSError(err, path);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw OSError(err, path);
  }
}

}  // namespace pelmora
