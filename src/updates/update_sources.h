// The four published sources of launcher builds, asked in a fixed order from the most to the
// least informative: a version document, the published SHA-256 of the executable, the size of
// the published executable, and the releases list of the forge. A source that cannot be
// reached or read gives no answer; nothing here reports errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "updates/artefact.h"
#include "updates/update_info.h"

namespace korval {

inline constexpr size_t kVersionDocumentLimit = 1 << 20;
inline constexpr size_t kChecksumPrefixLimit = 4096;

// The version document (JSON object), published beside the executable:
//   {"version": "1.40.0", "url": "KorvalLauncher.exe" (relative to the document or absolute),
//    "size": 9437184, "sha256": "64 hex digits", "notes": "read and not used"}

struct UpdateSources {
  std::string versionDocument;
  std::string checksum;
  std::string executable;
  std::string releases;
  std::filesystem::path launcher;  // the running launcher's file
  LauncherArtefact artefact = kLauncherArtefact;
};

// The sources of this platform's build on the downloads endpoint, the forge's releases
// address and the running launcher. The downloads endpoint is the realm host's
// ("https://<realm host>/downloads/"), or the folder of the configured client manifest when
// that address names this machine (a realm run locally, as in the tests and the demo). A
// manifest address elsewhere never decides where the launcher's own code comes from.
UpdateSources publishedUpdateSources(std::string_view manifestURL, std::string_view realmHost,
                                     std::string releasesURL, std::filesystem::path launcher,
                                     const LauncherArtefact& artefact = kLauncherArtefact);

// A newer version named by the version document; its address resolved against the document's.
std::optional<UpdateInfo> checkVersionFile(const http::Client& client, std::string_view current,
                                           const std::string& address,
                                           const http::Interrupt& interrupt = {});

// A verdict from the published checksum: an empty UpdateInfo when it matches the running
// launcher, an unnumbered build to be checked against that checksum when it differs; nullopt
// when no verdict was reached.
std::optional<UpdateInfo> checkPublishedHash(const http::Client& client,
                                             const std::string& checksumAddress,
                                             const std::string& executableAddress,
                                             const std::filesystem::path& launcher,
                                             const http::Interrupt& interrupt = {});

// An unnumbered build when the published executable's announced size differs from the running
// launcher's.
std::optional<UpdateInfo> checkPublishedBinary(const http::Client& client,
                                               const std::string& address,
                                               const std::filesystem::path& launcher,
                                               const http::Interrupt& interrupt = {});

// The newest release above current on the forge.
std::optional<UpdateInfo> checkReleasesAPI(const http::Client& client, std::string_view current,
                                           const std::string& address,
                                           const LauncherArtefact& artefact = kLauncherArtefact,
                                           const http::Interrupt& interrupt = {});

// The first digest in a checksum file: 64 hex digits standing as a word of their own
// ("<digest>  KorvalLauncher.exe" matches), lower-cased; "" when there is none.
std::string findPublishedDigest(std::string_view text);

struct UpdateCheck {
  UpdateInfo info;          // empty: no update
  bool conclusive = false;  // the result may replace the stored offer
};

// One check through the sources in order. The first three are conclusive when they answer (a
// matching checksum says "up to date"); the releases list only when it finds a newer release.
// A current version that does not parse: no update, conclusive.
UpdateCheck checkForUpdateResult(const http::Client& client, std::string_view current,
                                 const UpdateSources& sources,
                                 const http::Interrupt& interrupt = {});

}  // namespace korval
