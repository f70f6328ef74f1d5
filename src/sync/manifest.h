// The published file list: every file set the launcher installs (the game client of a channel,
// the add-on bundle, each content pack) is one JSON document of this shape.
//
//   {
//     "version":  "3.3.5a-r42",          label of the file set (shown by the update panel)
//     "base_url": "files/",              where the files lie: absent, empty, relative or absolute
//     "notes":    "…",                   free text for people, ignored
//     "files": [                         must not be empty
//       {"path": "Data/common.MPQ",      relative to the client folder; "/" or "\" separators
//        "size": 2912343040,             bytes, 64-bit signed
//        "sha256": "9f86d0…",            64 hex digits, any case; required
//        "url": "https://…",             optional explicit download url (percent-encoded where needed)
//        "optional": true}               optional content: not fetched again once the user deleted it
//     ]
//   }
//
// Keys are matched without regard to case and unknown keys are ignored; a written document
// keeps the key order above.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace korval {

inline constexpr size_t kManifestBodyLimit = 64u << 20;

struct ManifestFile {
  std::string path;
  int64_t size = 0;
  std::string sha256;
  std::string url;
  bool optional = false;

  // In memory only: restore this entry from the local renderer backup instead of downloading.
  bool rendererBackup = false;

  // The download url of this entry given the manifest's resolved base.
  std::string resolveURL(std::string_view base) const;
};

struct Manifest {
  std::string version;
  std::string baseUrl;
  std::string notes;
  std::vector<ManifestFile> files;

  // In memory only: "realm.dll" was replaced by the chosen renderer build.
  bool rendererManaged = false;

  // Rewrites baseUrl into an absolute url, relative to the manifest's own address.
  Status resolveBase(std::string_view manifestURL);
  // Refuses a manifest in which any entry lacks a checksum.
  Status requireChecksums() const;
};

// Fetches the manifest at url with the download client and validates it. The one way to
// fetch a manifest.
Result<Manifest> fetchManifest(const std::string& url);

// Decodes and validates a manifest body (everything fetchManifest does after the transfer,
// except resolving the base). Exposed for callers that hold the bytes already.
Result<Manifest> decodeManifest(std::string_view body);

// The document form, keys in publication order ("url" and "optional" left out when empty).
ordered_json manifestToJSON(const Manifest& m);

// The tailnet rule's two tests.
bool isTailnetHost(std::string_view host);
bool isTailnetName(std::string_view host);

}  // namespace korval
