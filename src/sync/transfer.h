// One planned file: single stream or ranged chunked download, resume from the ".part",
// stall watchdog, retries, and verification (size, then SHA-256) before the file replaces the
// one in the client folder. Nothing is ever written under the final name until it verified.
//
// Files beside a target T:
//   T.part            the download in progress (appended by a single stream, written at offsets
//                     by a chunked download)
//   T.part.spans      the resume record of a chunked download (chunkresume.h)
//   T.part.spans.tmp  short-lived, replaces the record
#pragma once

#include <filesystem>

#include "base/error.h"
#include "sync/copywatched.h"
#include "sync/fetchcontext.h"
#include "sync/manifest.h"

namespace korval {

inline constexpr int kFileAttempts = 3;

std::filesystem::path partPath(const std::filesystem::path& target);  // T + ".part"

// Up to three attempts of fetch, waiting 2 s and 4 s before the second and third. counted is
// what the progress already shows of this file (a part an earlier run left); no attempt counts
// it again. After a failed attempt the file counts what its part holds. Bytes found in place
// and that settling go to ctx.onResumed, or to onBytes when it is unset.
Status fetchWithRetry(const FetchContext& ctx, const Manifest& m, const ByteCounter& onBytes,
                      const ManifestFile& file, int64_t counted = 0);

// One attempt.
Status fetch(const FetchContext& ctx, const Manifest& m, const ByteCounter& onBytes,
             const ManifestFile& file);

// The delivery record's source of a file a leg puts into place: the developer renderer's own
// for "realm.dll" on the developer channel, else the leg's (the client manifest's when unset).
std::string deliverySourceOf(const SyncTarget& target, const DeliverySource& deliveredBy, const ManifestFile& file);

// Verifies part against the entry and renames it over target. streamed: the SHA-256 of every
// byte of part, taken as they were written, so part is not read again; none: part is hashed.
Status finalize(const FetchContext& ctx, const std::filesystem::path& part,
                const std::filesystem::path& target, const ManifestFile& file,
                const std::optional<std::string>& streamed = std::nullopt);

}  // namespace korval
