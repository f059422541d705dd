#pragma once

#include <sys/stat.h>

#include <string>
#include <unordered_map>

#include "common/export.hpp"

namespace pelmora {

// While one lives on this thread, what building many elements asks the operating system and the
// host is asked once: the address-space limit requireMemory reads, each path's status that
// pathExists and fileStamp read (a device's elements all ask about one mesh folder, and each mesh
// file twice), whether debug lines are wanted.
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
  // The yes-or-no questions a build asks the host: whether requireMemory may skip its check (no
  // address-space limit, usual overcommit), and whether anyone listens for debug lines. ask()
  // finds out; it is called once per question and scope.
  enum Question { kMemoryUnlimited, kDebugWanted, kQuestions };
  template <typename Ask>
  bool answer(Question question, Ask&& ask) {
    int& known = answers_[question];
    if (known < 0) known = ask() ? 1 : 0;
    return known == 1;
  }

 private:
  struct Status {
    int error;
    struct stat st;
  };
  BuildScope* outer_;
  int answers_[kQuestions] = {-1, -1};
  std::unordered_map<std::string, Status> statuses_;
};

}  // namespace pelmora
