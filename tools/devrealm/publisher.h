// Publishing a folder as a client manifest: every regular file below it with its size and
// SHA-256, in the launcher's manifest format (keys and their order as the launcher writes
// them: version, base_url, notes, files; per entry path, size, sha256, url, optional).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace korval::devrealm {

struct PublishOptions {
  std::string version = "devrealm";
  std::string baseUrl;                    // left out of the document when empty
  std::string notes = "published by devrealm";
  std::vector<std::string> optional;      // path prefixes whose entries are marked optional
  std::vector<std::filesystem::path> skip;  // files not to list (the manifest itself)
};

struct PublishedFile {
  std::string path;  // relative, forward slashes
  int64_t size = 0;
  std::string sha256;
  bool optional = false;
};

// Lists and hashes the files below dir (hidden files, whose name starts with ".", are left
// out); sorted by path. Hashing runs on every core.
Result<std::vector<PublishedFile>> scanFolder(const std::filesystem::path& dir,
                                              const PublishOptions& options);

ordered_json manifestDocument(const std::vector<PublishedFile>& files, const PublishOptions& options);

// scanFolder + manifestDocument, as the text served and written (two-space indentation).
Result<std::string> publishFolder(const std::filesystem::path& dir, const PublishOptions& options);

}  // namespace korval::devrealm
