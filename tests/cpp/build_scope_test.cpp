#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/build_scope.hpp"
#include "common/files.hpp"
#include "common/memory.hpp"

namespace pelmora {
namespace {

// Inside a build, a path's status is the one the build first saw; outside, and for the check that
// a file did not change while read, it is asked now.
TEST(BuildScope, PathStatusIsAskedOncePerBuild) {
  char pattern[] = "/tmp/pelmora-scope-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string kept = dir + "/kept.stl", added = dir + "/added.stl";
  std::ofstream(kept) << "solid";
  {
    BuildScope scope;
    ASSERT_TRUE(pathExists(kept));
    EXPECT_FALSE(pathExists(added));
    const auto stamp = fileStamp(kept);
    ASSERT_TRUE(stamp);
    std::remove(kept.c_str());
    std::ofstream(added) << "solid";
    {
      BuildScope inner;  // the outer build answers
      EXPECT_TRUE(pathExists(kept));
      EXPECT_EQ(fileStamp(kept), stamp);
      EXPECT_FALSE(pathExists(added));
    }
    EXPECT_FALSE(fileStampNow(kept));
    EXPECT_TRUE(fileStampNow(added));
  }
  EXPECT_FALSE(pathExists(kept));
  EXPECT_TRUE(pathExists(added));
  std::remove(added.c_str());
  ::rmdir(dir.c_str());
}

// The address-space limit is read once per build: a limit set during a build counts from the next.
TEST(BuildScope, MemoryLimitIsReadOncePerBuild) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  if (limit.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "runs without an address-space limit";
  const auto child = [] {
    constexpr std::size_t kHuge = std::size_t{64} << 30;
    bool refused_inside = false;
    bool refused_after = false;
    {
      BuildScope scope;
      requireMemory(1);
      const rlimit tight{std::size_t{8} << 30, RLIM_INFINITY};
      setrlimit(RLIMIT_AS, &tight);
      try {
        requireMemory(kHuge);
      } catch (const std::bad_alloc&) {
        refused_inside = true;
      }
    }
    try {
      requireMemory(kHuge);
    } catch (const std::bad_alloc&) {
      refused_after = true;
    }
    std::_Exit(!refused_inside && refused_after ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelmora
