// Without Windows there is no administrator prompt: nothing is started, and the page is told so.
#include "privileged/elevate.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace korval {
namespace {

TEST(ElevateAndRun, HasNoPromptToStartThroughHere) {
  EXPECT_FALSE(canElevate());
  auto here = spawnElevated("/bin/true", "clearcache");
  EXPECT_EQ(here.start, ElevatedSpawn::Start::Unsupported);
  EXPECT_EQ(here.error.text(), "this launcher can only request administrator rights on Windows");
  testkit::ScratchDir s;
  EXPECT_EQ(elevateAndRun("clearcache", s.path()).message,
            "This launcher can only request administrator rights on Windows.");
}

}  // namespace
}  // namespace korval
