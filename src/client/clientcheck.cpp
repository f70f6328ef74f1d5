/*
 * Compares the client folder with the channel's manifest and keeps the finding for the page. A
 * full check goes from checkHeld through checkClient to planClient, and record stores the result;
 * when the manifest cannot be fetched, a size check against the last one stands in. Two locks
 * divide the work: checkMu_ is held for a whole full check, mu_ only while stored values are read
 * or written, so readers do not wait for a plan. The watch thread calls pollOnce, which starts a
 * check when the probed tags change or cannot be had.
 */
#include "client/clientcheck.h"

#include <condition_variable>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "base/probe.h"
#include "config/config.h"
#include "sync/config_target.h"
#include "sync/part_bytes.h"
#include "sync/plan.h"

namespace korval {

Result<Manifest> fetchPlainClientManifest(Config& cfg) {
  return fetchManifest(cfg.clientManifestURL());
}

Result<ClientUpdate> checkClient(Config& cfg, const ClientManifestSource& source) {
  if (!cfg.installed()) return ClientUpdate{};
  return planClient(cfg, source);
}

namespace {

ClientUpdate updateOf(const SyncTarget& target, const Plan& plan, std::shared_ptr<const Manifest> manifest) {
  ClientUpdate update;
  update.files = plan.missing;
  update.files.insert(update.files.end(), plan.outdated.begin(), plan.outdated.end());
  // What pressing Update downloads: parts that earlier runs left count as fetched.
  update.bytes = bytesToFetch(target, update.files);
  update.broken = plan.broken();
  if (auto room = roomFor(target, plan)) update.room = *room;
  update.manifest = std::move(manifest);
  return update;
}

}  // namespace

Result<ClientUpdate> planClient(Config& cfg, const ClientManifestSource& source) {
  auto manifest = source ? source(cfg) : fetchPlainClientManifest(cfg);
  if (!manifest) return std::unexpected(manifest.error());
  auto shared = std::make_shared<const Manifest>(std::move(*manifest));
  SyncTarget target = syncTargetOf(cfg);
  auto plan = buildPlan(target, *shared, false);
  if (!plan) return std::unexpected(plan.error());
  return updateOf(target, *plan, std::move(shared));
}

// manifest is dereferenced without a test, so callers must pass a non-null one; brokenBeforePlay
// and checkSizesOnly both make sure of that first.
Result<ClientUpdate> sizeCheckClient(Config& cfg, std::shared_ptr<const Manifest> manifest) {
  SyncTarget target = syncTargetOf(cfg);
  auto plan = buildSizePlan(target, *manifest);
  if (!plan) return std::unexpected(plan.error());
  return updateOf(target, *plan, std::move(manifest));
}

std::string summary(const std::vector<ManifestFile>& files, int64_t bytes) {
  if (files.empty()) return "";
  std::string names;
  for (size_t i = 0; i < files.size() && i < 3; ++i)
    names += (i ? ", " : "") + files[i].path;
  // Five files give three names and ", and 2 more"; exactly three give just the names.
  if (files.size() > 3) names += fmt::format(", and {} more", files.size() - 3);
  return fmt::format("{} game {} to update ({}, {}) — press Update.", files.size(),
                     files.size() == 1 ? "file" : "files", names, humanBytes(bytes));
}

std::string summaryFor(const std::vector<ManifestFile>& files, int64_t bytes,
                       std::string_view channel) {
  std::string s = summary(files, bytes);
  constexpr std::string_view kPress = " — press Update.";
  if (s.empty() || channel != "dev") return s;
  // kPress repeats the ending that summary writes, so the two texts have to change together. If
  // they differ, nothing is cut and both hints end up in the line.
  if (s.ends_with(kPress)) s.resize(s.size() - kPress.size());
  return s + " — see Updates to choose which.";
}

ClientCheck::ClientCheck(Config& cfg, Hooks hooks) : cfg_(cfg), hooks_(std::move(hooks)) {}

std::string ClientCheck::get() const {
  std::lock_guard lock(mu_);
  return summary_;
}

int64_t ClientCheck::size() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void ClientCheck::setWithSize(std::string summary, int64_t bytes) {
  std::lock_guard lock(mu_);
  summary_ = std::move(summary);
  bytes_ = bytes;
  // Set from outside when the folder or channel changed: what was known of the old one goes.
  broken_ = false;
  // With manifest_ gone, lastManifest returns null even for an unchanged address, so
  // brokenBeforePlay fetches a new one.
  manifest_.reset();
}

std::optional<DiskRoom> ClientCheck::room() const {
  std::lock_guard lock(mu_);
  return room_;
}

bool ClientCheck::broken() const {
  std::lock_guard lock(mu_);
  return broken_;
}

std::shared_ptr<const Manifest> ClientCheck::lastManifest() const {
  // Read before mu_ is taken, so that no Config call runs under that lock.
  std::string url = cfg_.clientManifestURL();
  std::lock_guard lock(mu_);
  return manifestUrl_ == url ? manifest_ : nullptr;
}

bool ClientCheck::forgetOtherManifest() {
  std::string url = cfg_.clientManifestURL();
  std::lock_guard lock(mu_);
  // An empty address means that no check has stored a finding yet, so there is nothing to forget.
  if (manifestUrl_.empty() || manifestUrl_ == url) return false;
  summary_.clear();
  bytes_ = 0;
  room_.reset();
  broken_ = false;
  manifest_.reset();
  manifestUrl_.clear();
  return true;
}

void ClientCheck::record(const ClientUpdate& update, const std::string& summary, const std::string& from) {
  // The idle and page re-checks repeat an unchanged finding; the log says it once.
  bool news = summary != get();
  {
    std::lock_guard lock(mu_);
    summary_ = summary;
    bytes_ = update.bytes;
    room_ = update.room;
    broken_ = update.broken > 0;
    if (update.manifest) manifest_ = update.manifest;
    manifestUrl_ = from;
  }
  // Logging waits until mu_ is released, so a long file list does not hold up the page's reads.
  if (!summary.empty() && news) {
    logf("{}", summary);
    for (const auto& f : update.files) logf("  does not match: {}", f.path);
  }
}

namespace {

// Broken files need an Update whatever the channel, so their summary always says so.
std::string brokenSummary(const ClientUpdate& update, std::string_view channel) {
  return update.broken > 0 ? summary(update.files, update.bytes) : summaryFor(update.files, update.bytes, channel);
}

}  // namespace

// Takes no checkMu_, so Play does not wait for a full check that is hashing files.
std::vector<ManifestFile> ClientCheck::brokenBeforePlay() {
  if (!cfg_.installed()) return {};  // Play says that itself
  // Noted before the fetch: if the configured address changes meanwhile, the finding stays filed
  // under the old one, and lastManifest will not hand it out for the new one.
  std::string from = cfg_.clientManifestURL();
  auto manifest = lastManifest();
  if (!manifest) {
    auto fetched = hooks_.manifest ? hooks_.manifest(cfg_) : fetchPlainClientManifest(cfg_);
    if (!fetched) return {};
    manifest = std::make_shared<const Manifest>(std::move(*fetched));
  }
  auto update = sizeCheckClient(cfg_, manifest);
  if (!update || update->broken == 0) return {};
  // A size check cannot tell which of the other files differ; an earlier full check's finding
  // gives way to this one only because nothing can run without these.
  record(*update, summary(update->files, update->bytes), from);
  return update->files;
}

// Stores something only when broken files turn up. Matching sizes do not disprove an earlier
// checksum mismatch, so in that case the previous finding stays.
bool ClientCheck::checkSizesOnly() {
  std::string from = cfg_.clientManifestURL();
  auto manifest = lastManifest();
  if (!manifest) return false;
  auto update = sizeCheckClient(cfg_, manifest);
  if (!update || update->broken == 0) return false;
  record(*update, summary(update->files, update->bytes), from);
  return true;
}

bool ClientCheck::verifyClientChecked() {
  std::lock_guard check(checkMu_);
  return checkHeld();
}

bool ClientCheck::recheck() {
  // Tries the lock instead of waiting, so a page coming back into view does not queue a second
  // check behind a running one.
  std::unique_lock check(checkMu_, std::try_to_lock);
  if (!check.owns_lock()) return false;
  return checkHeld();
}

bool ClientCheck::checkHeld() {
  if (hooks_.syncRunning && hooks_.syncRunning()) return false;
  // Not installed: the page shows Install anyway, and the last summary stays; what the first
  // install downloads and whether it fits is still worth knowing.
  if (!cfg_.installed()) {
    std::string from = cfg_.clientManifestURL();
    // Calls planClient directly because checkClient answers a missing install with an empty update
    // that carries no room.
    if (auto first = planClient(cfg_, hooks_.manifest)) {
      std::lock_guard lock(mu_);
      room_ = first->room;
      manifestUrl_ = from;
    }
    return true;
  }
  std::string from = cfg_.clientManifestURL();
  auto update = checkClient(cfg_, hooks_.manifest);
  if (!update) {
    checkSizesOnly();
    // Reported as failed even if the size check found something: pollOnce then does not remember
    // its key and tries the full check again.
    return false;
  }
  record(*update, brokenSummary(*update, cfg_.clientChannel()), from);
  return true;
}

// Builds a key from the watched addresses and their tags and runs a check only when it differs
// from lastKey, so an unchanged realm costs just the probes. The paths without a tag leave lastKey
// as it was.
void ClientCheck::pollOnce(const http::Client& client, std::string& lastKey) {
  if (hooks_.syncRunning && hooks_.syncRunning()) return;
  // Anything that cannot be probed with a tag is checked every time rather than never.
  auto tagged = [](const ProbeResult& r) {
    return r.outcome == ProbeOutcome::Present && !r.tag.empty();
  };
  std::string manifestURL = cfg_.clientManifestURL();
  ProbeResult manifest = probeResource(client, manifestURL);
  if (!tagged(manifest)) {
    verifyClientChecked();
    return;
  }
  // The address is part of the key, so switching channel or realm triggers a check even if both
  // manifests carry the same tag.
  std::string key = manifestURL + "\n" + manifest.tag;
  if (cfg_.onDevChannel() && hooks_.rendererCatalogURL) {
    std::string catalogURL = hooks_.rendererCatalogURL(cfg_);
    ProbeResult catalog = probeResource(client, catalogURL);
    if (!tagged(catalog)) {
      verifyClientChecked();
      return;
    }
    // On the developer channel a new renderer catalogue changes the key too, although the
    // manifest's own tag is the same.
    key += "\n" + catalogURL + "\n" + catalog.tag;
  }
  if (key == lastKey) return;
  if (!verifyClientChecked()) return;  // not remembered: the next poll tries again
  // An empty lastKey marks the first completed check, which is no news about the realm.
  if (!lastKey.empty()) logf("the realm republished the client manifest");
  lastKey = key;
}

void ClientCheck::watchClient(std::chrono::milliseconds interval, std::stop_token stop) {
  http::Client client(http::ClientKind::Status);  // 15 s per request
  std::string lastKey;
  std::mutex sleepMu;
  std::condition_variable_any wake;
  for (;;) {
    std::unique_lock lock(sleepMu);
    // The predicate stays false, so a spurious wake-up does not cause an early poll; the wait ends
    // when the interval has passed or stop is requested. Waiting comes first in the loop, so the
    // first poll happens one interval after the start.
    if (wake.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) return;
    lock.unlock();
    pollOnce(client, lastKey);
  }
}

}  // namespace korval
