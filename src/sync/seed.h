// Copying one install's client into the other install's empty folder, so that a sync only
// has to fetch what differs between the two builds. What belongs to one install only (its logs,
// error dumps and caches) and leftovers of interrupted transfers stay behind; only regular
// files are copied, and neither folder is ever left through a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync/downloader.h"
#include "sync/seedplan.h"

namespace korval {

// Copies fromRoot/rel to toRoot/rel through "<target>.part", renamed into place once whole:
// the bytes copied (CopySession::copyFile for one file). Reading the source is refused through
// a link below fromRoot, writing through one below toRoot; a refusal to write says so in the
// words of a permission problem when it is one.
Result<int64_t> copyFile(const std::filesystem::path& fromRoot, const std::filesystem::path& toRoot,
                         std::string_view rel);

// The whole copy, run as the Downloader's copy job: refused when to already holds a client
// (Wow.exe), so one client never overwrites another; the files in walk order, each checked
// against a cancel request first; progress in the Downloader's record. A failure stops at that
// file and keeps the files already copied.
Status seed(const std::filesystem::path& from, const std::filesystem::path& to, Downloader& downloader);

// Starts seed(from, to) in the background as a chain of its own; false when the Downloader is
// busy. Downloads queued behind it run after a successful copy.
bool runSeed(Downloader& downloader, std::filesystem::path from, std::filesystem::path to);

}  // namespace korval
