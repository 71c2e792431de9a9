// On Mesa's software renderer the front end draws without rasterizer threads
// of the renderer's own: with them, Mesa 22.3 can free a scene's fence while
// one of them still unlocks its mutex, a write into freed memory that now and
// then corrupted the heap (seen under load in the status panel test, caught
// in the act with tools/pageguard). Without threads nothing can be left to
// write there.
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "gui/frontend/IrrVisualFrontEndImpl.h"
#include "remote/app/AppOptions.h"
#include "tests/gui/window/DisplayConnection.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestPaths.h"

namespace {

using qz::varnelcore::tools::remote::gui::IrrVisualFrontEndImpl;

// Threads of this process whose name starts with prefix.
int threadsNamed(const std::string& prefix) {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  while (const dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) ++count;
  }
  ::closedir(tasks);
  return count;
}

TEST(SoftwareRasterizer, TheFrontEndDrawsWithNoRasterizerThreads) {
  if (!varnel::test::usePrivateDisplay()) GTEST_SKIP() << "no X display (needs Xvfb)";
  ASSERT_TRUE(varnel::test::holdDisplayConnection());
  const char* chosen = std::getenv("LP_NUM_THREADS");
  if (chosen && std::strcmp(chosen, "0") != 0) GTEST_SKIP() << "LP_NUM_THREADS=" << chosen << " set by the caller";
  std::filesystem::current_path(varnel::test::sourceDir());
  qz::varnelcore::tools::remote::AppOptions options;
  options.localeAutoDetect = false;
  auto frontEnd = std::make_unique<IrrVisualFrontEndImpl>(&options);
  frontEnd->setTestHooks({});
  ASSERT_TRUE(frontEnd->init(400, 300, false));
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_NE(renderer, nullptr);
  if (!std::strstr(renderer, "llvmpipe")) {
    frontEnd->shutdown();
    GTEST_SKIP() << "the renderer is " << renderer << ", not llvmpipe";
  }
  for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(frontEnd->runFrame());
  EXPECT_EQ(threadsNamed("llvmpipe"), 0) << "the renderer (" << renderer << ") rasterizes on threads of its own";
  frontEnd->shutdown();
}

}  // namespace
