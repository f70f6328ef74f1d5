// Replacing the launcher's own executable with a published build. Files beside the target T
// (the running launcher's file, links resolved):
//
//   T.new   the download, until it is verified and renamed to T
//   T.old   the previous executable, kept until the next start removes it
//
// Nothing replaces T unless the download is a plausible launcher of this platform and matches
// every checksum that was published for it; a build without any checksum is only taken from
// an https address, so that nobody on the way can swap the file.
//
// The swap never leaves T missing where the platform can help it: T.old is made first as a
// second name (hard link) or a copy of T, then one rename puts T.new over T. Windows does not
// let a running program's file be replaced, so there T is renamed to T.old and T.new to T; a
// crash between the two leaves T missing, and the next start under either companion's name
// puts T back before it does anything else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"
#include "updates/artefact.h"

namespace korval {

inline constexpr int64_t kLauncherSizeLimit = 256ll << 20;  // more is not the launcher
inline constexpr int64_t kLauncherMinSize = 1 << 20;        // less is an error page or worse

std::filesystem::path stagedPath(const std::filesystem::path& target);    // T + ".new"
std::filesystem::path previousPath(const std::filesystem::path& target);  // T + ".old"

// Refuses, before anything is downloaded, a checksum that is not a SHA-256 and a build with no
// checksum from an address that is not https.
Status checkUpdateSource(std::string_view address, std::string_view checksum);

// GETs address into destination (created anew, executable where the platform has modes).
// With requireHttps, a redirect onto another scheme is refused as well.
Status downloadUpdate(const http::Client& client, const std::string& address,
                      const std::filesystem::path& destination, bool requireHttps);

// Checks a downloaded build: the checksum's form, at least kLauncherMinSize bytes, the
// published size when one is known (size > 0), an executable of this platform, and the
// published checksum when one is given (any case).
Status verifyBinary(const std::filesystem::path& path, int64_t size, std::string_view checksum,
                    const LauncherArtefact& artefact = kLauncherArtefact);

// Whether one rename can put a new file over the running launcher's.
#if defined(_WIN32)
inline constexpr bool kRenameReplacesRunningLauncher = false;
#else
inline constexpr bool kRenameReplacesRunningLauncher = true;
#endif

// The steps of an update, in order; a hook called after each lets a test stop the process
// there, as a crash or a power cut would.
enum class UpdateStep { Downloaded, Verified, PreviousKept, Swapped };
using UpdateStepHook = std::function<void(UpdateStep)>;

// Downloads, verifies and swaps in the build at address for target; returns target. On any
// failure the staged file is removed and target is as it was, except when neither the install
// nor the restore of the previous executable could be renamed, which the error says.
Result<std::filesystem::path> applyUpdateTo(const std::filesystem::path& target,
                                            const http::Client& client,
                                            const std::string& address, int64_t size,
                                            const std::string& checksum,
                                            const LauncherArtefact& artefact = kLauncherArtefact,
                                            const UpdateStepHook& afterStep = {});

// applyUpdateTo for the running launcher, as found at start (links resolved here).
Result<std::filesystem::path> applyUpdate(const Result<std::filesystem::path>& runningLauncher,
                                          const http::Client& client, const std::string& address,
                                          int64_t size, const std::string& checksum);

// Removes the previous executable an update left beside the running launcher; logs only when
// there was one.
void cleanupOldBinary(const std::filesystem::path& runningLauncher);

// A launcher started as T.old or T.new while T is missing (an update cut off between its two
// renames) puts T back: from T.old, else from T.new, whichever is an executable of this
// platform. Returns the path it restored, if any; a failure is logged.
std::optional<std::filesystem::path> restoreLauncherName(const std::filesystem::path& runningLauncher,
                                                         const LauncherArtefact& artefact = kLauncherArtefact);

// What every start does first: restoreLauncherName, then cleanupOldBinary.
void settleLauncherFiles(const std::filesystem::path& runningLauncher);

}  // namespace korval
