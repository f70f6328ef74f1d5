/*
 * Copies files from one root to the other through held folder handles. copyFile opens the source,
 * then the target's folder, lets copyToPart fill the part file, and renames that over the target,
 * whose name is not touched until the copy is complete. Both sides find their folder through
 * Side::folder, which remembers the last one used.
 */
#include "sync/copysession.h"

#include "base/client_path.h"
#include "base/fs.h"
#include "privileged/permissions.h"

namespace korval {

namespace fs = std::filesystem;

CopySession::CopySession(fs::path fromRoot, fs::path toRoot)
    : from_{std::move(fromRoot), false, {}, {}}, to_{std::move(toRoot), true, {}, {}} {}

Result<const HeldFolder*> CopySession::Side::folder(const fs::path& dir) {
  if (current && current->path() == dir) return &*current;
  if (!rootDir) {
    auto opened = HeldFolder::open(root, root, create);
    if (!opened) return fail(opened.error());
    rootDir.emplace(std::move(*opened));
  }
  auto opened = rootDir->subfolder(dir, create);
  if (!opened) return fail(opened.error());
  // This replaces the held folder in place, so a pointer returned earlier must not be used after a
  // call for a different folder.
  current.emplace(std::move(*opened));
  return &*current;
}

Result<PartFile> CopySession::openSource(std::string_view rel) {
  auto source = pathInside(pathText(from_.root), rel);
  if (!source) return fail(source.error());
  auto dir = from_.folder(source->parent_path());
  if (!dir) return fail(dir.error());
  return PartFile::openRead(**dir, source->filename().string());
}

Result<int64_t> CopySession::copyToPart(PartFile& source, const fs::path& part, const std::string& name,
                                        const fs::path& target) {
  auto dir = to_.folder(part.parent_path());
  if (!dir) return fail(permissionDenied(dir.error(), "cannot write " + name, target));
  const std::string partName = part.filename().string();
  auto out = PartFile::openWrite(**dir, partName, PartFile::Mode::Truncate);
  if (!out) return fail(permissionDenied(out.error(), "cannot write " + name, target));
  auto dropPart = [&](const Error& why) {
    (void)(*dir)->remove(partName);
    return fail(permissionDenied(why, "cannot write " + name, target));
  };
  auto copied = out->copyFrom(source);
  if (!copied) return dropPart(copied.error());
  // A write error can surface as late as the close, so its result counts like the copy's own, and
  // on failure the part is removed.
  if (auto closed = out->close(); !closed) return dropPart(closed.error());
  return *copied;
}

Result<int64_t> CopySession::copyFile(std::string_view rel) {
  auto in = openSource(rel);
  if (!in) return fail(in.error());
  auto target = pathInside(pathText(to_.root), rel);
  if (!target) return fail(target.error());
  fs::path folder = target->parent_path();
  auto dir = to_.folder(folder);
  if (!dir) return fail(permissionDenied(dir.error(), "cannot create folder", folder));

  const std::string name(rel);
  fs::path part = *target;
  // += extends the file name without a separator, so data/a.pak becomes data/a.pak.part and stays
  // in the same folder.
  part += ".part";
  // dir is used again after this call. The part has the same parent as the target, so copyToPart
  // asks to_.folder for the same path and does not move the side to another folder.
  auto copied = copyToPart(*in, part, name, *target);
  if (!copied) return copied;
  const std::string partName = part.filename().string();
  if (auto renamed = (*dir)->rename(partName, **dir, target->filename().string()); !renamed) {
    (void)(*dir)->remove(partName);
    return fail(permissionDenied(renamed.error(), "cannot replace " + name, *target));
  }
  return *copied;
}

}  // namespace korval
