// The look at the client before the game starts: every file of the manifest present with its
// published size, without hashing. Builds a client of 20,000 small files in spread folders (or
// uses FOLDER as it stands), then times several size plans and prints the slowest and median.
// Built only on request:
//
//   cmake --build build --target client_check_bench
//   build/client_check_bench [--files N] [FOLDER]
//
// The goal is well under a second for 20,000 files on a warm cache; a cold cache (after
// `echo 3 > /proc/sys/vm/drop_caches`) is the figure to quote beside it.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sync/plan.h"

namespace {

namespace fs = std::filesystem;
using namespace korval;

// N files of 1 to 64 bytes under Data/<a>/<b>/, as a large client spreads its files.
Manifest makeClient(const fs::path& root, int count) {
  Manifest m;
  for (int i = 0; i < count; ++i) {
    std::string rel = fmt::format("Data/{:02}/{:02}/file-{:05}.bin", i % 37, i % 23, i);
    fs::path path = root / rel;
    fs::create_directories(path.parent_path());
    std::string body(size_t(1 + i % 64), 'x');
    std::ofstream(path, std::ios::binary) << body;
    m.files.push_back({.path = rel, .size = int64_t(body.size()), .sha256 = std::string(64, '0')});
  }
  return m;
}

// The folder as it stands: every regular file at its present size.
Manifest describe(const fs::path& root) {
  Manifest m;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      m.files.push_back({.path = fs::relative(entry.path(), root).generic_string(),
                         .size = int64_t(entry.file_size()), .sha256 = std::string(64, '0')});
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 20000;
  fs::path folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--files" && i + 1 < argc) count = std::atoi(argv[++i]);
    else folder = arg;
  }
  bool made = folder.empty();
  using Clock = std::chrono::steady_clock;
  if (made)
    folder = fs::temp_directory_path() /
             fmt::format("korval-client-check-{}", Clock::now().time_since_epoch().count());
  Manifest m = made ? makeClient(folder, count) : describe(folder);
  SyncTarget target{.clientDir = folder.string()};

  std::vector<double> seconds;
  for (int run = 0; run < 9; ++run) {
    auto start = Clock::now();
    auto plan = buildSizePlan(target, m);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!plan) {
      fmt::print(stderr, "{}\n", plan.error().text());
      return 1;
    }
    if (plan->broken() != 0) {
      fmt::print(stderr, "{} files reported broken in an intact client\n", plan->broken());
      return 1;
    }
  }
  double first = seconds.front();
  std::ranges::sort(seconds);
  fmt::print("{} files: first run {:.3f} s, median {:.3f} s, slowest {:.3f} s\n", m.files.size(), first,
             seconds[seconds.size() / 2], seconds.back());
  if (made) fs::remove_all(folder);
  return 0;
}
