// The releases list of the launcher's repository on a Forgejo forge
// (GET /api/v1/repos/{owner}/{repo}/releases), newest first as the forge lists them:
//
//   [{"tag_name": "v1.40.2", "draft": false, "prerelease": false,
//     "html_url": "https://forge/…/releases/tag/v1.40.2",
//     "assets": [{"name": "KorvalLauncher.exe", "browser_download_url": "https://…", "size": 9}]}]
//
// Other members are ignored; a member of another type makes the list unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "updates/artefact.h"
#include "updates/update_info.h"

namespace korval {

inline constexpr size_t kReleasesListLimit = 1 << 20;

struct ReleaseAsset {
  std::string name;
  std::string browserDownloadURL;
  int64_t size = 0;
};

struct ForgejoRelease {
  std::string tagName;
  bool draft = false;
  bool prerelease = false;
  std::string htmlURL;
  std::vector<ReleaseAsset> assets;
};

Result<std::vector<ForgejoRelease>> parseReleases(std::string_view body);

// The asset of this platform: the first whose lower-cased name ends in the artefact's suffix;
// otherwise, where the artefact allows it, the first asset; otherwise none.
std::optional<ReleaseAsset> pickAsset(const std::vector<ReleaseAsset>& assets,
                                      const LauncherArtefact& artefact = kLauncherArtefact);

// The highest published release (drafts and prereleases skipped, tags that do not parse
// skipped, of equal versions the first listed) when it is newer than current; its addresses
// rewritten onto the forge's API host. nullopt when current does not parse or none is newer.
std::optional<UpdateInfo> newerRelease(std::string_view current, std::string_view apiAddress,
                                       const std::vector<ForgejoRelease>& releases,
                                       const LauncherArtefact& artefact = kLauncherArtefact);

}  // namespace korval
