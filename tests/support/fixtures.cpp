/*
 * Builds fixture paths from KORVAL_SOURCE_DIR and reads the files whole; a wrong name gives empty
 * text, not an error.
 */
#include "support/fixtures.h"

#include "support/scratch_dir.h"

namespace korval::testkit {

std::filesystem::path fixturePath(std::string_view name) {
  return std::filesystem::path(KORVAL_SOURCE_DIR) / "tests" / "fixtures" / name;
}

std::string fixtureText(std::string_view name) { return readText(fixturePath(name)); }

}  // namespace korval::testkit
