// Shared pieces of the content tests: manifests built in code and from fixture files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/fixtures.h"
#include "support/scratch_dir.h"
#include "sync/manifest.h"

namespace korval::testkit {

// An entry with a placeholder checksum (the content tests never hash these).
ManifestFile fileEntry(std::string path, int64_t size = 1, bool optional = false);

// A fixture under tests/fixtures/content/ decoded as a manifest; fails the test when it does
// not decode.
Manifest fixtureManifest(std::string_view name);

// SHA-256 of data as lower-case hex.
std::string sha256Hex(std::string_view data);

}  // namespace korval::testkit
