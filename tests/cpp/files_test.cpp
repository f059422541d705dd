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
