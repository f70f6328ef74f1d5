// A deterministic fake game client: the same seed and size give the same bytes on every
// machine, so tests and benchmarks can publish, corrupt and compare it freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval::devrealm {

struct GenerateOptions {
  std::filesystem::path out;
  int64_t size = 0;      // total bytes of all files
  uint64_t seed = 1;
  int64_t flatFiles = 0;  // > 0: that many equal files under Data/files/ instead of a client
};

struct GeneratedFile {
  std::string path;  // relative, forward slashes
  int64_t size = 0;
};

// The file list the options produce (sizes add up to exactly options.size).
Result<std::vector<GeneratedFile>> layoutClient(const GenerateOptions& options);

// Writes the files below options.out (created when missing; existing files are replaced).
Result<std::vector<GeneratedFile>> generateClient(const GenerateOptions& options);

// The deterministic content of one file, for callers that want to compare without disk.
void fillContent(uint64_t seed, const std::string& path, int64_t offset, char* data, size_t len);

}  // namespace korval::devrealm
