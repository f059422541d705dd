/*
 * Exercises the file helpers on a real temporary folder: atomic writes, size-limited reads, folder
 * creation and path strings. Each test gets its own folder from the fixture, so no test sees
 * another's files. Failures are checked through OSError, which carries an errno value and the path
 * the caller gave. The ownership test compares inode numbers taken before and after a write, to
 * tell a file replaced by a new one from a file written in place.
 */
#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/errors.hpp"
#include "common/files.hpp"

namespace pelmora {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters where they stand, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/pelmora-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Runs after a failed assertion too, since a fatal gtest failure only returns from the test
  // body.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesAndReadsBack) {
  const std::string path = dir_ + "/model.pmo";
  writeFileAtomically(path, "first");
  // The length is 15: six letters, the NUL and eight more characters. Without it the string would
  // end at the NUL and the test would not show that content is binary.
  writeFileAtomically(path, std::string("second\0with nul", 15));
  EXPECT_EQ(readFile(path), std::string("second\0with nul", 15));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IRUSR, 0u);
}

TEST_F(FilesTest, FailuresKeepTheOldFileAndCarryErrno) {
  const std::string path = dir_ + "/keep.pmo";
  writeFileAtomically(path, "old");
  struct Case {
    std::string path;
    int error;
  };
  // In the first case the parent folder is absent; in the second the path to write is itself a
  // folder.
  const Case cases[] = {
      {dir_ + "/missing/x.pmo", ENOENT},
      {dir_, EISDIR},
  };
  for (const auto& c : cases) {
    try {
      writeFileAtomically(c.path, "new");
      FAIL() << c.path;
    } catch (const OSError& e) {
      EXPECT_EQ(e.errorNumber(), c.error) << c.path;
      // The error must name the path the caller passed, not that of some temporary file.
      EXPECT_EQ(e.path(), c.path);
    }
  }
  EXPECT_EQ(readFile(path), "old");
  try {
    // On Linux a folder can be opened for reading and only the read itself fails with EISDIR, so a
    // reader that checked just the open would miss this.
    readFile(dir_);
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.errorNumber(), EISDIR);
  }
  EXPECT_THROW(readFile(dir_ + "/nothing"), OSError);
}

TEST_F(FilesTest, MakeDirectoriesCreatesParentsAndRefusesFiles) {
  makeDirectories(dir_ + "/p/q/r");
  EXPECT_TRUE(isDirectory(dir_ + "/p/q/r"));
  makeDirectories(dir_ + "/p/q/r");  // present: no error
  writeFileAtomically(dir_ + "/file", "x");
  // The first path ends at a plain file, the second needs that file as a parent folder. Either
  // errno is accepted for both.
  for (const std::string& path : {dir_ + "/file", dir_ + "/file/below"}) {
    try {
      makeDirectories(path);
      FAIL() << path;
    } catch (const OSError& e) {
      EXPECT_TRUE(e.errorNumber() == ENOTDIR || e.errorNumber() == EEXIST) << path;
    }
  }
}

TEST_F(FilesTest, ReadFileWithALimitRefusesLargerFiles) {
  writeFileAtomically(dir_ + "/five", "12345");
  // The limit is inclusive: five bytes pass a limit of 5, while a limit of 4 raises EFBIG instead
  // of returning a shortened text.
  EXPECT_EQ(readFile(dir_ + "/five", 5), "12345");
  try {
    readFile(dir_ + "/five", 4);
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.errorNumber(), EFBIG);
    EXPECT_EQ(e.path(), dir_ + "/five");
  }
}

// A write through a link must reach the link's target in its own folder, keep the link and the
// target's permission bits.
TEST_F(FilesTest, WritesThroughSymbolicLinksReachTheTarget) {
  ASSERT_EQ(::mkdir((dir_ + "/real").c_str(), 0755), 0);
  struct Case {
    const char* link;
    const char* points_to;  // as stored in the link
    const char* target;     // the file that gets the content
    // When true, the target is written first with mode 0640, so that its bits can be compared
    // after the write.
    bool existing;
  };
  // The order matters: the last link points to rel.pmo, which the first case creates, and so
  // checks a link to a link.
  const Case cases[] = {
      {"/rel.pmo", "real/a.pmo", "/real/a.pmo", true},
      {"/abs.pmo", nullptr, "/real/b.pmo", true},  // nullptr: absolute path of target
      {"/dangling.pmo", "real/c.pmo", "/real/c.pmo", false},
      {"/twice.pmo", "rel.pmo", "/real/a.pmo", true},
  };
  for (const auto& c : cases) {
    const std::string target = dir_ + c.target;
    if (c.existing) {
      writeFileAtomically(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    }
    // A relative link is resolved from the folder that holds the link, here dir_, not from the
    // working directory.
    const std::string stored = c.points_to ? c.points_to : target;
    ASSERT_EQ(::symlink(stored.c_str(), (dir_ + c.link).c_str()), 0) << c.link;
    writeFileAtomically(dir_ + c.link, std::string("new ") + c.link);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell whether a plain file
    // had taken its place.
    ASSERT_EQ(::lstat((dir_ + c.link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
    EXPECT_EQ(readFile(target), std::string("new ") + c.link);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (c.existing) EXPECT_EQ(st.st_mode & 07777, 0640u) << c.link;
  }
  // Nothing left behind beside the link or the target.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_ + "/real' | grep pelmora)\"").c_str()), 0);

  // symlink does not need its target to exist, so the first half of the loop can be made before
  // the second.
  ASSERT_EQ(::symlink("loop2.pmo", (dir_ + "/loop1.pmo").c_str()), 0);
  ASSERT_EQ(::symlink("loop1.pmo", (dir_ + "/loop2.pmo").c_str()), 0);
  try {
    writeFileAtomically(dir_ + "/loop1.pmo", "x");
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.errorNumber(), ELOOP);
  }
}

// Saving over an existing file keeps the file the user had: where a rename would change it for
// others (another name, another owner or group) or cannot be done (a folder the writer may not
// write, a sticky folder), the content goes into the file itself.
TEST_F(FilesTest, SavesKeepTheFileTheUserHad) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out files of several owners";
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kRoot = 0;
  // One layout of folder and file, the user who writes, and whether a new inode is expected
  // afterwards.
  struct Case {
    const char* label;
    uid_t writer;
    uid_t folder_owner;
    mode_t folder_mode;
    uid_t file_owner;
    gid_t file_group;
    mode_t file_mode;
    bool second_link;
    bool renamed;  // replaced by a new file, not written in place
  };
  // A rename needs write access to the folder, and in a sticky folder (01777) also ownership of
  // the file or folder. It must also be able to restore the file's group: in the fourth case user
  // 65534 is not in group 0, so the content goes into the old file. Root can give a new file to
  // any owner, so the last case is replaced.
  const Case cases[] = {
      {"own file in own folder", kNobody, kNobody, 0755, kNobody, kNobody, 0640, false, true},
      {"writable file, folder not writable", kNobody, kRoot, 0755, kNobody, kNobody, 0644, false,
       false},
      {"other's writable file in a sticky folder", kNobody, kRoot, 01777, kRoot, kRoot, 0666,
       false, false},
      {"own file, group the writer is not in", kNobody, kNobody, 0755, kNobody, kRoot, 0664,
       false, false},
      {"second hard link", kRoot, kRoot, 0755, kRoot, kRoot, 0644, true, false},
      {"other user's file, written by root", kRoot, kRoot, 0755, kNobody, kNobody, 0604, false,
       true},
  };
  // mkdtemp makes the folder with mode 0700; without this the child running as user 65534 could
  // not reach the case folders inside it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  int index = 0;
  for (const auto& c : cases) {
    const std::string folder = dir_ + "/case" + std::to_string(index++);
    const std::string path = folder + "/cell.pmp";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    writeFileAtomically(path, "old");
    ASSERT_EQ(::chown(path.c_str(), c.file_owner, c.file_group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
    if (c.second_link) ASSERT_EQ(::link(path.c_str(), (folder + "/other.pmp").c_str()), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    // Root's setuid cannot be taken back, so a child gives up the privileges and the parent stays
    // root to lay out the next case.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Groups go first and the user last, because a process that is no longer root may not change
      // its groups.
      if (c.writer != kRoot &&
          (::setgroups(0, nullptr) != 0 || ::setgid(c.writer) != 0 || ::setuid(c.writer) != 0)) {
        ::_exit(2);
      }
      // The result travels in the exit status: 0 for success, 2 for privileges not dropped,
      // otherwise 100 plus the errno, so EACCES (13) shows as 113. _exit keeps the child from
      // running the fixture's cleanup on the shared folder.
      try {
        writeFileAtomically(path, "new");
      } catch (const OSError& e) {
        ::_exit(100 + e.errorNumber() % 100);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.label;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.label;
    EXPECT_EQ(readFile(path), "new") << c.label;
    // The other name shows the new content only if the shared inode itself was written.
    if (c.second_link) EXPECT_EQ(readFile(folder + "/other.pmp"), "new") << c.label;
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A different inode number means a new file took the name; the same number means the old file
    // was written in place.
    EXPECT_EQ(after.st_ino != before.st_ino, c.renamed) << c.label;
    EXPECT_EQ(after.st_uid, c.file_owner) << c.label;
    EXPECT_EQ(after.st_gid, c.file_group) << c.label;
    EXPECT_EQ(after.st_mode & 07777, c.file_mode) << c.label;
    // ls prints entry names only, so the pelmora in the folder's own path does not match; -A
    // includes hidden names.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + folder + "' | grep pelmora)\"").c_str()), 0)
        << c.label;
  }
}

// A path that names a pipe is written as opening it would, never replaced by a file; one nobody
// reads is refused rather than waited on.
TEST_F(FilesTest, SavesNeverReplaceAPipe) {
  const std::string fifo = dir_ + "/pipe.pmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  try {
    writeFileAtomically(fifo, "x");
    FAIL();
  } catch (const OSError& e) {
    // ENXIO is what a non-blocking open for writing gives on a pipe without a reader; a blocking
    // open would hang the test.
    EXPECT_EQ(e.errorNumber(), ENXIO);
  }
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FilesTest, PathHelpers) {
  EXPECT_EQ(joinPath("a/b", "c.stl"), "a/b/c.stl");
  EXPECT_EQ(joinPath("a/b/", "c.stl"), "a/b/c.stl");
  // An absolute second part replaces the first.
  EXPECT_EQ(joinPath("a", "/abs/c.stl"), "/abs/c.stl");
  EXPECT_EQ(toLower("Model.PMO"), "model.pmo");
  EXPECT_TRUE(endsWith("x.pmo", ".pmo"));
  // The text is shorter than the suffix, so a start position of length minus suffix length would
  // fall below zero.
  EXPECT_FALSE(endsWith("pmo", ".pmo"));
  EXPECT_TRUE(isDirectory(dir_));
  EXPECT_FALSE(isDirectory(dir_ + "/nothing"));
}

}  // namespace
}  // namespace pelmora
