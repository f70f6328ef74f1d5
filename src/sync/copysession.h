// Copies files from one install's folder into the other's, neither folder ever left through a
// link: every source is reached from its root without following one, every target is written
// through "<name>.part" created beneath the other root. Seeding copies a whole client this
// way, and a sync copies the other install's identical files instead of downloading them.
//
// A session holds both roots open, and the folder of the last file on each side, so a run
// over a whole client walks the way to each folder once rather than for every open, create
// and rename. One session serves one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/beneath.h"
#include "base/error.h"
#include "sync/partfile.h"

namespace korval {

class CopySession {
 public:
  CopySession(std::filesystem::path fromRoot, std::filesystem::path toRoot);

  // fromRoot/rel ("/" or "\" between elements), opened for reading.
  Result<PartFile> openSource(std::string_view rel);

  // Writes all of source, from its start, into part (a path under toRoot whose folder exists;
  // what was there is replaced): the bytes. After a failure nothing of part remains. name is
  // the file in messages, target the file part stands for (a refusal is worded as a
  // permission problem of its folder when it is one).
  Result<int64_t> copyToPart(PartFile& source, const std::filesystem::path& part, const std::string& name,
                             const std::filesystem::path& target);

  // fromRoot/rel to toRoot/rel through "<target>.part", renamed into place once whole: the
  // bytes. The target's folders are made as needed, once the source has been opened.
  Result<int64_t> copyFile(std::string_view rel);

 private:
  // One side of the copy: its root, opened at first use, and the folder last used.
  struct Side {
    std::filesystem::path root;
    bool create = false;  // missing folders are made (the side being filled)
    std::optional<HeldFolder> rootDir;
    std::optional<HeldFolder> current;

    Result<const HeldFolder*> folder(const std::filesystem::path& dir);
  };

  Side from_;
  Side to_;
};

}  // namespace korval
