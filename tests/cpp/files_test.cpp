#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/errors.hpp"
#include "common/files.hpp"

namespace pelmora {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelmora-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesAndReadsBack) {
  const std::string path = dir_ + "/model.pmo";
  writeFileAtomically(path, "first");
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
      EXPECT_EQ(e.path(), c.path);
    }
  }
  EXPECT_EQ(readFile(path), "old");
  try {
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
    bool existing;
  };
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
    const std::string stored = c.points_to ? c.points_to : target;
    ASSERT_EQ(::symlink(stored.c_str(), (dir_ + c.link).c_str()), 0) << c.link;
    writeFileAtomically(dir_ + c.link, std::string("new ") + c.link);
    struct stat st;
    ASSERT_EQ(::lstat((dir_ + c.link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
    EXPECT_EQ(readFile(target), std::string("new ") + c.link);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (c.existing) EXPECT_EQ(st.st_mode & 07777, 0640u) << c.link;
  }
  // Nothing left behind beside the link or the target.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_ + "/real' | grep pelmora)\"").c_str()), 0);

  ASSERT_EQ(::symlink("loop2.pmo", (dir_ + "/loop1.pmo").c_str()), 0);
  ASSERT_EQ(::symlink("loop1.pmo", (dir_ + "/loop2.pmo").c_str()), 0);
  try {
    writeFileAtomically(dir_ + "/loop1.pmo", "x");
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.errorNumber(), ELOOP);
  }
}

TEST_F(FilesTest, PathHelpers) {
  EXPECT_EQ(joinPath("a/b", "c.stl"), "a/b/c.stl");
  EXPECT_EQ(joinPath("a/b/", "c.stl"), "a/b/c.stl");
  EXPECT_EQ(joinPath("a", "/abs/c.stl"), "/abs/c.stl");
  EXPECT_EQ(toLower("Model.PMO"), "model.pmo");
  EXPECT_TRUE(endsWith("x.pmo", ".pmo"));
  EXPECT_FALSE(endsWith("pmo", ".pmo"));
  EXPECT_TRUE(isDirectory(dir_));
  EXPECT_FALSE(isDirectory(dir_ + "/nothing"));
}

}  // namespace
}  // namespace pelmora
