/*
 * Turns a folder into manifest text in two stages: a single-threaded walk collects paths and
 * sizes, then a pool of threads fills in the checksums. The list is sorted in between, so the
 * output order does not depend on the directory order or on which thread finishes first. A file
 * that cannot be hashed fails the whole publication.
 */
#include "publisher.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "sync/plan.h"

namespace korval::devrealm {

namespace fs = std::filesystem;

Result<std::vector<PublishedFile>> scanFolder(const fs::path& dir, const PublishOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(dir.string() + " is not a folder");
  // Both sides of the later comparison are made canonical, so a skipped file matches however its
  // path was spelled.
  std::vector<fs::path> skip;
  for (const auto& s : options.skip) skip.push_back(fs::weakly_canonical(s, ec));

  std::vector<PublishedFile> files;
  std::vector<fs::path> full;
  auto it = fs::recursive_directory_iterator(dir, ec);
  if (ec) return fail(Error::fromErrno("cannot list " + dir.string(), ec.value()));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error::fromErrno("cannot list " + dir.string(), ec.value()));
    const auto& entry = *it;
    if (entry.path().filename().string().starts_with(".")) {
      // Skipping the entry alone would still descend into a hidden folder and list its visible
      // files.
      if (entry.is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file()) continue;
    if (std::find(skip.begin(), skip.end(), fs::weakly_canonical(entry.path(), ec)) != skip.end())
      continue;
    PublishedFile f;
    f.path = entry.path().lexically_relative(dir).generic_string();
    f.size = int64_t(entry.file_size());
    // A plain string prefix, not a folder match: "Data/patch" also marks "Data/patch-K.MPQ". An
    // empty prefix would match every path, so it is ignored.
    for (const auto& prefix : options.optional)
      if (!prefix.empty() && f.path.starts_with(prefix)) f.optional = true;
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(),
            [](const PublishedFile& a, const PublishedFile& b) { return a.path < b.path; });

  // Hash on every core; the first failure wins.
  std::atomic<size_t> next{0};
  std::mutex errorMu;
  std::optional<Error> firstError;
  // Each fetch of next hands an index to one worker, so writing files[i] needs no lock as long as
  // the vector is not resized.
  auto worker = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      auto digest = hashFile(dir / files[i].path);
      if (!digest) {
        std::lock_guard lock(errorMu);
        if (!firstError) firstError = digest.error();
        return;
      }
      files[i].sha256 = *digest;
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0, hence the minimum of 1; 16 cores give 8 threads.
  unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (firstError) return fail(*firstError);
  return files;
}

ordered_json manifestDocument(const std::vector<PublishedFile>& files, const PublishOptions& options) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // text.
  ordered_json doc;
  doc["version"] = options.version;
  if (!options.baseUrl.empty()) doc["base_url"] = options.baseUrl;
  doc["notes"] = options.notes;
  ordered_json list = ordered_json::array();
  for (const auto& f : files) {
    ordered_json entry;
    entry["path"] = f.path;
    entry["size"] = f.size;
    entry["sha256"] = f.sha256;
    if (f.optional) entry["optional"] = true;
    list.push_back(std::move(entry));
  }
  doc["files"] = std::move(list);
  return doc;
}

Result<std::string> publishFolder(const fs::path& dir, const PublishOptions& options) {
  auto files = scanFolder(dir, options);
  if (!files) return std::unexpected(files.error());
  return dumpJSON(manifestDocument(*files, options)) + "\n";
}

}  // namespace korval::devrealm
