#include "app/run_locks.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/process.h"

namespace korval {

namespace {

using namespace std::chrono_literals;

// A run records its port once it has bound its listener, a moment after taking the lock.
constexpr auto kPortWait = 10s;
// A run that started a new build of the launcher stops its tasks and saves the settings first.
constexpr auto kHandOverWait = 30s;

fs::path stateDirOf(const Config& cfg) { return cfg.path().parent_path(); }

// FNV-1a: a short, stable name for a folder's lock file.
std::string folderKey(const std::string& folder) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : folder) h = (h ^ c) * 1099511628211ull;
  return fmt::format("{:016x}", h);
}

fs::path folderLockPath(const Config& cfg) {
  std::string folder = absoluteClean(cfg.clientDir()).string();
  return stateDirOf(cfg) / ("sync-" + folderKey(folder) + ".lock");
}

// The holder's record; nothing while it is not (yet) written.
std::optional<LockHolder> readHolder(const fs::path& file) {
  auto text = readFile(file, 4096);
  if (!text) return std::nullopt;
  json record = json::parse(*text, nullptr, false);
  if (!record.is_object() || !record.contains("pid") || !record["pid"].is_number_integer())
    return std::nullopt;
  LockHolder holder{record["pid"].get<long long>(), 0};
  if (record.contains("port") && record["port"].is_number_integer())
    holder.port = record["port"].get<int>();
  holder.handingOver = record.contains("handing_over") && record["handing_over"] == true;
  return holder;
}

std::string holderRecord(int port, bool handingOver = false) {
  json record = {{"pid", currentProcessId()}};
  if (port > 0) record["port"] = port;
  if (handingOver) record["handing_over"] = true;
  return record.dump() + "\n";
}

}  // namespace

Result<InteractiveClaim> claimInteractiveRun(const fs::path& stateDir) {
  fs::path file = stateDir / "launcher.lock";
  const auto started = std::chrono::steady_clock::now();
  int handedPort = 0;
  for (;;) {
    auto lock = FileLock::tryTake(file);
    if (!lock) return fail(lock.error());
    if (*lock) {
      if (auto written = (*lock)->writeRecord(holderRecord(0)); !written) return fail(written.error());
      return InteractiveClaim{std::move(*lock), std::nullopt, handedPort};
    }
    auto holder = readHolder(file);
    // The open page reconnects to the address it knows, so the new build serves there.
    if (holder && holder->handingOver) handedPort = holder->port;
    auto waited = std::chrono::steady_clock::now() - started;
    bool handingOver = holder && holder->handingOver && waited < kHandOverWait;
    if (!handingOver && holder && holder->port > 0) return InteractiveClaim{nullptr, *holder};
    if (!handingOver && waited >= kPortWait)
      return fail("another launcher holds " + file.string() + " but shows no page address");
    std::this_thread::sleep_for(100ms);
  }
}

Status recordInteractiveRun(FileLock& lock, int port, bool handingOver) {
  return lock.writeRecord(holderRecord(port, handingOver));
}

Result<std::unique_ptr<FileLock>> claimClientFolder(const Config& cfg) {
  fs::path file = folderLockPath(cfg);
  auto lock = FileLock::tryTake(file);
  if (!lock) {
    // An unusable state folder must not stop an update; there is just no claim then.
    logf("note: updating without the client folder lock: {}", lock.error().text());
    return std::unique_ptr<FileLock>();
  }
  if (!*lock) {
    auto holder = readHolder(file);
    return fail(fmt::format("another launcher{} is updating {} — wait for it to finish",
                            holder ? fmt::format(" (pid {})", holder->pid) : "", cfg.clientDir()));
  }
  if (auto written = (*lock)->writeRecord(holderRecord(0)); !written)
    logf("note: {}", written.error().text());
  return std::move(*lock);
}

Status FolderClaim::startHolding(const std::function<Status()>& start) {
  std::lock_guard guard(mu_);
  if (!lock_) {
    auto lock = claimClientFolder(cfg_);
    if (!lock)
      return fail("Another launcher is updating this client folder — wait for it to finish.");
    lock_ = std::move(*lock);
  }
  Status started = start();
  if (!syncRunning_()) lock_.reset();
  return started;
}

void FolderClaim::releaseIfIdle() {
  std::lock_guard guard(mu_);
  if (!syncRunning_()) lock_.reset();
}

}  // namespace korval
