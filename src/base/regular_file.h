// What one metadata look at a path tells without reading it: whether a regular file is there
// (through a link, as reading it would see it), and its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korval {

struct RegularFile {
  int64_t size = 0;
  bool link = false;  // the name is a link (the size is of what it points to)
  bool operator==(const RegularFile&) const = default;
};

// The regular file at path; none when nothing readable as a file is there (nothing, a folder).
std::optional<RegularFile> regularFile(const std::filesystem::path& path);

}  // namespace korval
