// File helpers: bounded reads, and writes that never leave a half-written file under the
// final name (write to name + ".tmp", optional preparation such as restricting access, rename).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval {

namespace fs = std::filesystem;

// Reads a whole file; fails with "... is larger than N bytes" past the limit.
Result<std::string> readFile(const fs::path& path, size_t limit = 256u << 20);
// The same for a file under root, reached without following a link (base/beneath.h).
Result<std::string> readFileBeneath(const fs::path& root, const fs::path& path,
                                    size_t limit = 256u << 20);

// Writes data to path + ".tmp" with the given permission bits, flushes it to disk, runs
// prepare on the temporary file (a failure removes it), then renames it over path. The
// temporary file is always a new one (whatever was under its name is removed, never written
// through), and writers of one folder take turns. Nothing is written through a link under
// root (see base/beneath.h); the first form takes path's own folder as root.
Status writeFileAtomic(const fs::path& path, std::string_view data, unsigned mode = 0644,
                       const std::function<Status(const fs::path& tmp)>& prepare = {});
Status writeFileAtomicBeneath(const fs::path& root, const fs::path& path, std::string_view data,
                              unsigned mode = 0644,
                              const std::function<Status(const fs::path& tmp)>& prepare = {});

// The absolute, lexically cleaned form of path without a trailing separator; path itself when
// it cannot be made absolute.
fs::path absoluteClean(const fs::path& path);

// The path as text in the native form.
inline std::string pathText(const fs::path& p) { return p.string(); }

}  // namespace korval
