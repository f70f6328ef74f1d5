// What every file transfer of a sync leg shares: the target folder and its limits, the download client, the
// Downloader's cancel request, the timing rules, and the renderer operations that replace
// downloading for the developer renderer.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "sync/copywatched.h"
#include "sync/manifest.h"
#include "sync/target.h"

namespace korval {

class ConnectionBudget;
class LocalCopies;
class RateLimiter;

// Timings of transfers and retries; tests shorten them.
struct SyncTiming {
  std::chrono::milliseconds stall = kStallTimeout;    // no data for this long ends a transfer
  std::chrono::milliseconds retryStep{2000};          // wait before attempt k+1 is k × this
};

// The renderer substitution of the developer channel. Unset members mean the plain behaviour:
// the client manifest is used as published and "realm.dll" is put into place like any file.
struct RendererHooks {
  // The client manifest with "realm.dll" resolved to the chosen renderer build; m itself when
  // nothing changes (a large client's manifest is megabytes, not worth a copy).
  std::function<Result<std::shared_ptr<const Manifest>>(const SyncTarget& target, std::shared_ptr<const Manifest> m)>
      substitute;
  // Copies the locally kept renderer build with this checksum to part.
  std::function<Status(const SyncTarget& target, const std::string& sha256,
                       const std::filesystem::path& part)>
      restoreBackup;
  // Puts a verified developer renderer into place (keeping the backup it replaces).
  std::function<Status(const SyncTarget& sync, const std::filesystem::path& part,
                       const std::filesystem::path& target)>
      install;
};

// The delivery record's source of a file a leg puts into place ("addon:<folder>", "pack:<id>").
// Unset: the client manifest's.
using DeliverySource = std::function<std::string(const ManifestFile&)>;

struct FetchContext {
  const SyncTarget& target;
  const http::Client& client;
  const std::atomic<bool>& cancel;
  SyncTiming timing;
  RendererHooks renderer;
  // Shared by the leg's chunked downloads; none: each file uses its whole share.
  ConnectionBudget* budget = nullptr;
  // The speed limit shared by every transfer of the run; none: unlimited.
  RateLimiter* limiter = nullptr;
  // The other install's identical files, copied instead of downloaded; none: download all.
  LocalCopies* local = nullptr;
  // Credited with the bytes an attempt finds already in place in a part an earlier attempt
  // or run left (negative: taken back). They count towards the progress, not the speed.
  ByteCounter onResumed;
  // The source the delivery record files placed files under.
  DeliverySource deliveredBy;

  Watch watch() const { return Watch{&cancel, timing.stall, limiter}; }
  bool cancelled() const { return cancel.load(); }
};

}  // namespace korval
