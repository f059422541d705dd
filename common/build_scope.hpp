#pragma once

#include <sys/stat.h>

#include <string>
#include <unordered_map>

#include "common/export.hpp"

namespace pelmora {

// While one lives on this thread, what building many elements asks the operating system is asked
// once: the address-space limit requireMemory reads and each path's status that pathExists and
// fileStamp read (a device's elements all ask about one mesh folder, and each mesh file twice).
// For a build, which changes no file and no limit itself; the next build asks again. Scopes nest:
// the outermost one answers.
class PELMORA_API BuildScope {
 public:
  BuildScope();
  ~BuildScope();
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;

  // The answering scope of this thread, or null outside any build.
  static BuildScope* current();

  // stat(path): 0 and st filled, or the errno it failed with; asked once per path.
  int status(const std::string& path, struct stat& st);
  // Whether requireMemory may skip its check (no address-space limit, usual overcommit), given
  // how to find out; found out once.
  template <typename Ask>
  bool unlimited(Ask&& ask) {
    if (unlimited_ < 0) unlimited_ = ask() ? 1 : 0;
    return unlimited_ == 1;
  }

 private:
  struct Status {
    int error;
    struct stat st;
  };
  BuildScope* outer_;
  int unlimited_ = -1;
  std::unordered_map<std::string, Status> statuses_;
};

}  // namespace pelmora
