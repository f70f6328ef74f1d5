#include "sync/copysession.h"

#include "base/beneath.h"
#include "base/client_path.h"
#include "base/fs.h"
#include "privileged/permissions.h"

namespace korval {

namespace fs = std::filesystem;

CopySession::CopySession(fs::path fromRoot, fs::path toRoot)
    : fromRoot_(std::move(fromRoot)), toRoot_(std::move(toRoot)) {}

Result<PartFile> CopySession::openSource(std::string_view rel) {
  auto source = pathInside(pathText(fromRoot_), rel);
  if (!source) return fail(source.error());
  return PartFile::openRead(fromRoot_, *source);
}

Result<int64_t> CopySession::copyToPart(PartFile& source, const fs::path& part, const std::string& name,
                                        const fs::path& target) {
  auto out = PartFile::openWrite(toRoot_, part, PartFile::Mode::Truncate);
  if (!out) return fail(permissionDenied(out.error(), "cannot write " + name, target));
  auto dropPart = [&](const Error& why) {
    (void)removeBeneath(toRoot_, part);
    return fail(permissionDenied(why, "cannot write " + name, target));
  };
  auto copied = out->copyFrom(source);
  if (!copied) return dropPart(copied.error());
  if (auto closed = out->close(); !closed) return dropPart(closed.error());
  return *copied;
}

Result<int64_t> CopySession::copyFile(std::string_view rel) {
  auto in = openSource(rel);
  if (!in) return fail(in.error());
  auto target = pathInside(pathText(toRoot_), rel);
  if (!target) return fail(target.error());
  fs::path folder = target->parent_path();
  if (auto made = createFoldersBeneath(toRoot_, folder); !made)
    return fail(permissionDenied(made.error(), "cannot create folder", folder));

  const std::string name(rel);
  fs::path part = *target;
  part += ".part";
  auto copied = copyToPart(*in, part, name, *target);
  if (!copied) return copied;
  if (auto renamed = renameBeneath(toRoot_, part, *target); !renamed) {
    (void)removeBeneath(toRoot_, part);
    return fail(permissionDenied(renamed.error(), "cannot replace " + name, *target));
  }
  return *copied;
}

}  // namespace korval
