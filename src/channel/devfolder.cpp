#include "channel/devfolder.h"

#include <filesystem>

#include "base/folder_overlap.h"
#include "base/log.h"
#include "base/text.h"
#include "config/folder_path.h"
#include "privileged/permissions.h"

namespace korval {

namespace fs = std::filesystem;

namespace {

// The lexical form two spellings of one folder share: dot elements and doubled or trailing
// separators removed.
fs::path cleaned(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// Why the developer folder dir cannot go with the live folder live, if it cannot: the same
// folder in another spelling or through a link, or one inside the other.
Status apartFromLive(const fs::path& dir, const std::string& live) {
  if (trimSpace(live).empty()) return {};
  std::error_code ec;
  fs::path other = fs::absolute(fs::path(trimSpace(live)), ec);
  if (ec || !foldersOverlap(dir, other)) return {};
  bool same = toLower(cleaned(dir).string()) == toLower(cleaned(other).string()) ||
              fs::equivalent(dir, other, ec);
  if (same) return fail("choose a different folder from the live client");
  return fail("choose a folder beside the live client, not one inside its folder or holding it");
}

}  // namespace

Status checkDevFolderApart(const std::string& live, const std::string& dev) {
  if (trimSpace(live).empty() || trimSpace(dev).empty()) return {};
  if (foldersOverlap(trimSpace(live), trimSpace(dev)))
    return fail("the live client's folder and the developer build's folder cannot lie one inside "
                "the other — choose two folders side by side");
  return {};
}

Result<std::string> devFolderChoice(const Config& cfg, bool separate, const std::optional<std::string>& path) {
  if (!separate) return std::string();
  std::string candidate = path ? trimSpace(*path) : devDirFor(cfg);
  if (candidate.empty()) return fail("choose an absolute developer folder path");
  // Typed by the player: "~" is the home folder, and a relative path is refused in their words.
  auto typed = folderAsTyped(candidate);
  if (!typed) return std::unexpected(typed.error());
  fs::path dir = cleaned(*typed);
  if (auto apart = apartFromLive(dir, cfg.snapshot().installDir); !apart) return fail(apart.error());
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  bool absent = st.type() == fs::file_type::not_found;
  if ((ec && !absent) || (!absent && !fs::is_directory(st))) return fail("choose an accessible folder, not a file");
  if (WriteProbe probe = probeWritable(dir); !probe.writable) return fail(probe.reason);
  return dir.string();
}

Status setDevFolder(Config& cfg, const std::string& dir) {
  bool dev = cfg.onDevChannel();
  auto [oldDir, oldPaths] = cfg.update([&](ConfigData& d) {
    auto old = std::pair(d.devInstallDir, d.channelPaths);
    d.devInstallDir = dir;
    if (dev && trimSpace(old.first) != trimSpace(dir)) d.channelPaths.clear();
    return old;
  });
  if (auto saved = cfg.save(); !saved) {
    cfg.update([&](ConfigData& d) {
      d.devInstallDir = oldDir;
      d.channelPaths = oldPaths;
    });
    return saved;
  }
  if (dir.empty()) logf("the developer build shares the live folder again");
  else logf("the developer build now uses its own folder: {}", dir);
  return {};
}

}  // namespace korval
