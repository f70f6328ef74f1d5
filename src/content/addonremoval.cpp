/*
 * Resolves the add-on's folder, refuses when a folder above it is a link, then deletes the tree.
 */
#include "content/addonremoval.h"

#include "content/addonlist.h"

namespace korval {

namespace fs = std::filesystem;

namespace {

// symlink_status looks at the entry itself, and an absent path counts as no link.
bool isLink(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

}  // namespace

Status removeAddonFolder(const fs::path& clientDir, std::string_view name) {
  auto dir = addonDir(clientDir, name);
  if (!dir) return fail(dir.error());
  // remove_all follows links in the parents of its argument, so these must be tested first.
  for (const fs::path& step : {clientDir / "Interface", clientDir / "Interface" / "AddOns"})
    if (isLink(step)) return fail(step.string() + " is a link — add-ons are removed only inside the client folder");
  std::error_code ec;
  // remove_all removes links it meets without following them.
  fs::remove_all(*dir, ec);
  if (ec) return fail(Error::fromErrno(dir->string(), ec.value()));
  return {};
}

}  // namespace korval
