#include "base/folder_overlap.h"

#include <algorithm>
#include <vector>

#include "base/fs.h"
#include "base/text.h"

namespace korval {

namespace {

// The folder as written and as reached on disk.
std::vector<fs::path> spellings(const fs::path& dir) {
  std::vector<fs::path> out{absoluteClean(dir)};
  std::error_code ec;
  fs::path real = fs::weakly_canonical(out.front(), ec);
  if (!ec) out.push_back(absoluteClean(real));
  return out;
}

// inner is outer or lies inside it, element by element in any letter case.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || toLower(i->string()) != toLower(o->string())) return false;
  return true;
}

}  // namespace

bool foldersOverlap(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  for (const auto& x : spellings(a))
    for (const auto& y : spellings(b))
      if (within(x, y) || within(y, x)) return true;
  return false;
}

}  // namespace korval
