/*
 * Downloads a launcher build beside the installed one, checks it on disk and swaps it into the
 * launcher's name. applyUpdateTo drives the sequence: the source check, the streamed download, the
 * checks on the staged file, then one of two swap routines chosen by platform. A stage starts only
 * when the one before it succeeded, and the state they share is the files themselves, under names
 * derived from the target. A later start uses the same names to recognise and settle what an
 * interrupted or finished update left.
 */
#include "updates/selfupdate.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "privileged/permissions.h"
#include "sync/plan.h"
#include "updates/launcher_path.h"
#include "updates/update_info.h"

namespace korval {

namespace fs = std::filesystem;

namespace {

// An address that does not parse counts as not https.
bool isHttps(std::string_view address) {
  auto url = parseUrl(address);
  return url && url->scheme == "https";
}

// For cleanup, where the file may not exist and a failure to remove it must not hide the error
// being reported.
void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The staged file, created anew: "x" refuses to open anything already there (a link planted
// under the staged name included).
class StagedFile {
 public:
  Status open(const fs::path& path) {
#if defined(_WIN32)
    file_.reset(_wfopen(path.c_str(), L"wbx"));
#else
    file_.reset(std::fopen(path.c_str(), "wbx"));
#endif
    if (!file_) return fail(Error::fromErrno("cannot write the update", errno));
    return {};
  }
  Status write(const char* data, size_t len) {
    if (std::fwrite(data, 1, len, file_.get()) != len)
      return fail(Error::fromErrno("cannot write the update", errno));
    return {};
  }
  // Buffered bytes may fail to reach the disk only here, so the file is not whole until this
  // succeeds. release() gives up the handle first, so the destructor cannot close it a second
  // time, even after a failed fclose.
  Status close() {
    if (!file_) return {};
    int rc = std::fclose(file_.release());
    if (rc != 0) return fail(Error::fromErrno("cannot write the update", errno));
    return {};
  }
  bool isOpen() const { return file_ != nullptr; }

 private:
  // Closes the file on the early returns, where the result no longer matters because the download
  // has already failed.
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

// The first bytes of an executable of the artefact's platform.
bool hasExecutableHeader(std::string_view head, ExecutableFormat format) {
  // Little-endian and without a bounds check, so the size is tested before each use. The uint8_t
  // casts stop a negative char from spreading its sign bits: the bytes 64 86 (hex) give 0x64 |
  // 0x86 << 8 = 0x8664.
  auto u16 = [&](size_t at) { return unsigned(uint8_t(head[at])) | unsigned(uint8_t(head[at + 1])) << 8; };
  switch (format) {
    case ExecutableFormat::WindowsPE: {
      // "MZ"; at the offset stored at 0x3c the signature "PE\0\0" and the machine 0x8664
      // (x86-64): a 32-bit or ARM build would not start on the player's machine.
      constexpr size_t kOffsetAt = 0x3c;
      // The offset field takes four bytes from 0x3c, so at least 64 bytes are needed to read it.
      if (head.size() < kOffsetAt + 4 || !head.starts_with("MZ")) return false;
      size_t pe = u16(kOffsetAt) | size_t(u16(kOffsetAt + 2)) << 16;
      // The 6 covers the four signature bytes and the two of the machine field; with the header at
      // 0x80, 134 bytes must be there. An offset beyond the bytes read makes the file not an
      // executable. The explicit length 4 keeps the two NULs, at which a plain literal would be
      // cut.
      return pe + 6 <= head.size() && head.substr(pe, 4) == std::string_view("PE\0\0", 4) &&
             u16(pe + 4) == 0x8664;
    }
    case ExecutableFormat::ElfX86_64: {
      // e_ident: magic, class 2 (64-bit), data 1 (little-endian); e_type 2 (executable) or
      // 3 (position-independent); e_machine 62 (x86-64).
      constexpr size_t kHeader = 20;
      // 20 bytes reach to the end of e_machine, at 18 and 19. The literal is split because the hex
      // escape would otherwise take the E as another digit.
      if (head.size() < kHeader || !head.starts_with("\x7f" "ELF")) return false;
      return head[4] == 2 && head[5] == 1 && (u16(16) == 2 || u16(16) == 3) && u16(18) == 62;
    }
  }
  return false;
}

// Returns exactly n bytes or an error; a file shorter than n is an error too.
Result<std::string> readHead(const fs::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  // Streams need not set errno, so EIO stands in when it is zero.
  if (!in || !in.read(head.data(), std::streamsize(n)))
    return fail(Error::fromErrno("cannot read the download", errno ? errno : EIO));
  return head;
}

// Step 6 of the swap failed: put the previous executable back.
Error installFailed(const fs::path& target, const fs::path& staged, const fs::path& previous,
                    const Error& installError) {
  std::error_code ec;
  // Only the two-rename swap comes here: target's name is free at this point, and previous holds
  // the only copy of the old executable.
  fs::rename(previous, target, ec);
  if (!ec) {
    removeQuietly(staged);
    return permissionDenied(installError, "cannot install the new launcher", target);
  }
  // The staged build stays, so that nothing else is lost.
  return Error::withCause(
      fmt::format("update failed ({}) and the original could not be restored ({}) — the previous "
                  "version is at {}",
                  installError.text(), Error::fromErrorCode("", ec).text(), previous.string()),
      installError);
}

Error movingAsideRefused(const fs::path& target, const Error& err) {
  return permissionDenied(err, "cannot replace the launcher — moving the current one aside was refused",
                          target);
}

// previous as a second name of target, or a copy where the file system has no hard links.
Status keepPrevious(const fs::path& target, const fs::path& previous) {
  std::error_code ec;
  fs::create_hard_link(target, previous, ec);
  if (!ec) return {};
  // copy_file without options refuses an existing destination, so the name is cleared first. The
  // copy also overwrites ec, so an error returned below is the copy's and not the link's.
  removeQuietly(previous);
  fs::copy_file(target, previous, ec);
  if (!ec) return {};
  // A copy that broke off must not stay behind under the name of the previous version.
  removeQuietly(previous);
  return fail(Error::fromErrorCode("", ec));
}

// previous is kept first, so target is never missing: the rename replaces it in one step.
Status replaceInOneRename(const fs::path& target, const fs::path& staged, const fs::path& previous,
                          const std::function<void(UpdateStep)>& reached) {
  if (auto st = keepPrevious(target, previous); !st) {
    removeQuietly(staged);
    return fail(movingAsideRefused(target, st.error()));
  }
  reached(UpdateStep::PreviousKept);
  std::error_code ec;
  // If this fails, target is still the old executable. previous is then just a second name or a
  // copy of it, so both companions can be removed without loss.
  fs::rename(staged, target, ec);
  if (!ec) return {};
  removeQuietly(staged);
  removeQuietly(previous);
  return fail(permissionDenied(Error::fromErrorCode("", ec), "cannot install the new launcher", target));
}

// Where the running file cannot be replaced: moved aside, then the new one into its name.
Status replaceInTwoRenames(const fs::path& target, const fs::path& staged, const fs::path& previous,
                           const std::function<void(UpdateStep)>& reached) {
  std::error_code ec;
  fs::rename(target, previous, ec);
  if (ec) {
    removeQuietly(staged);
    return fail(movingAsideRefused(target, Error::fromErrorCode("", ec)));
  }
  reached(UpdateStep::PreviousKept);
  // Between the two renames no file has target's name. installFailed decides what to clean up,
  // because that depends on whether the old executable can be put back.
  fs::rename(staged, target, ec);
  if (ec) return fail(installFailed(target, staged, previous, Error::fromErrorCode("", ec)));
  return {};
}

// The launcher's own name when path is one of its companions (T.old, T.new).
std::optional<fs::path> ownNameOfCompanion(const fs::path& path) {
  // The size test keeps a file named just ".old" from yielding an empty name.
  // "KorvalLauncher.exe.old" gives "KorvalLauncher.exe" in the same folder.
  std::string name = path.filename().string();
  for (std::string_view suffix : {".old", ".new"})
    if (name.size() > suffix.size() && name.ends_with(suffix))
      return path.parent_path() / name.substr(0, name.size() - suffix.size());
  return std::nullopt;
}

// At start no published size or checksum is at hand, so 0 and "" leave only the minimum size and
// the header to test. A missing file gives false as well.
bool isLauncherBuild(const fs::path& path, const LauncherArtefact& artefact) {
  return bool(verifyBinary(path, 0, "", artefact));
}

}  // namespace

// Appends to the full name and does not replace the extension: ownNameOfCompanion relies on that
// to cut the suffix off again. It also keeps the swap's renames within one folder.
fs::path stagedPath(const fs::path& target) {
  fs::path p = target;
  p += ".new";
  return p;
}

fs::path previousPath(const fs::path& target) {
  fs::path p = target;
  p += ".old";
  return p;
}

Status checkUpdateSource(std::string_view address, std::string_view checksum) {
  if (!checksum.empty() && !isSHA256Hex(checksum))
    return fail("the published launcher checksum is not a valid SHA256");
  // With a checksum any scheme is accepted, since verifyBinary compares the content afterwards.
  if (checksum.empty() && !isHttps(address))
    return fail(fmt::format("the update at {} has no published checksum and does not come over "
                            "https — it cannot be checked, so it is not installed",
                            address));
  return {};
}

Status downloadUpdate(const http::Client& client, const std::string& address,
                      const fs::path& destination, bool requireHttps) {
  // Local to this function, so the handle is closed by the time applyUpdateTo removes the file
  // after a failure; Windows would not delete it while it is open here.
  StagedFile file;
  int64_t written = 0;
  std::optional<Error> refused;  // a refusal of ours, returned as it is
  // Keeps its own copy of the error, so that what is returned does not depend on what perform
  // makes of a callback's failure. applyUpdateTo needs the original to see whether it was a
  // permission error.
  auto refuse = [&](Error err) -> Status {
    refused = err;
    return fail(std::move(err));
  };
  auto tooLarge = [] {
    return Error(fmt::format("the download is larger than {} bytes — that is not the launcher",
                             kLauncherSizeLimit));
  };
  http::Sink sink{
      .onHead = [&](const http::Response& head) -> Status {
        if (head.status != 200)
          return refuse(Error(fmt::format("the update server returned HTTP {}", head.status)));
        // An announced length is refused before a file exists; a body without one is caught by the
        // count in onData. Exactly 268,435,456 bytes still pass.
        if (auto length = head.headers.contentLength(); length && *length > kLauncherSizeLimit)
          return refuse(tooLarge());
        // checkUpdateSource saw only the first address; this is the one that answered.
        if (requireHttps && !isHttps(head.effectiveUrl))
          return refuse(Error(fmt::format("the update was redirected to {}, which is not https",
                                          head.effectiveUrl)));
        // Opened only once the head is accepted, so an error page or a refused redirect leaves no
        // file. An open file therefore means the body had begun, which selects the message after
        // perform.
        if (auto st = file.open(destination); !st) return refuse(st.error());
        return {};
      },
      .onData = [&](const char* data, size_t len) -> Status {
        // Counted before the write, so the file on disk never grows past the limit.
        written += int64_t(len);
        // A larger body is not cut to size: whatever it is, it is not the launcher.
        if (written > kLauncherSizeLimit) return refuse(tooLarge());
        if (auto st = file.write(data, len); !st)
          return refuse(Error::wrap("the download was interrupted", st.error()));
        return {};
      },
  };
  http::Request request{.url = address};
  auto response = client.perform(request, &sink, {});
  if (refused) return fail(*refused);
  if (!response) {
    if (file.isOpen()) return failWrap("the download was interrupted", response.error());
    return failWrap("cannot download the update", response.error());
  }
  if (auto st = file.close(); !st) return st;
  std::error_code ec;
  // Mode 0755: fopen gives no execute bits, and the later rename carries the mode over to the
  // launcher.
  fs::permissions(destination,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return {};
}

// The checks run from cheap to costly: the file size, the first 4096 bytes, then a hash of the
// whole file.
Status verifyBinary(const fs::path& path, int64_t size, std::string_view checksum,
                    const LauncherArtefact& artefact) {
  if (!checksum.empty() && !isSHA256Hex(checksum))
    return fail("the published launcher checksum is not a valid SHA256");
  std::error_code ec;
  auto actual = fs::file_size(path, ec);
  if (ec) return fail(Error::fromErrorCode("cannot examine " + path.string(), ec));
  // Also ensures that the 4096 bytes read below exist, as the minimum is 1,048,576.
  if (int64_t(actual) < kLauncherMinSize)
    return fail(fmt::format("the downloaded file is only {} bytes — that is not the launcher",
                            actual));
  if (size > 0 && int64_t(actual) != size)
    return fail(fmt::format("the download is {} bytes but the release says {} — it is incomplete",
                            actual, size));
  // Enough for the PE header, which the MZ header points to.
  auto head = readHead(path, 4096);
  if (!head) return std::unexpected(head.error());
  if (!hasExecutableHeader(*head, artefact.format))
    return fail(fmt::format("the download is not a {} executable — the server probably "
                            "returned an error page instead of the file",
                            artefact.platformName));
  if (checksum.empty()) return {};
  auto digest = hashFile(path);
  if (!digest) return failWrap("cannot read the download", digest.error());
  if (!equalFold(*digest, checksum))
    return fail(fmt::format("the download does not match its published checksum — got {}, "
                            "expected {}",
                            digest->substr(0, 16), toLower(checksum.substr(0, 16))));
  return {};
}

Result<fs::path> applyUpdateTo(const fs::path& target, const http::Client& client,
                               const std::string& address, int64_t size,
                               const std::string& checksum, const LauncherArtefact& artefact,
                               const UpdateStepHook& afterStep) {
  // An empty std::function throws when called, and by default there is no hook.
  auto reached = [&](UpdateStep step) {
    if (afterStep) afterStep(step);
  };
  if (auto st = checkUpdateSource(address, checksum); !st) return std::unexpected(st.error());
  const fs::path staged = stagedPath(target), previous = previousPath(target);
  // A staged file left by an interrupted run would make the exclusive open in downloadUpdate fail.
  removeQuietly(staged);

  if (auto st = downloadUpdate(client, address, staged, checksum.empty()); !st) {
    removeQuietly(staged);
    // Creating the staged file needs write access to the folder, so a permission error is reported
    // against the folder.
    if (!st.error().isPermission()) return std::unexpected(st.error());
    return fail(permissionDenied(st.error(), "cannot replace the launcher", staged.parent_path()));
  }
  reached(UpdateStep::Downloaded);
  if (auto st = verifyBinary(staged, size, checksum, artefact); !st) {
    removeQuietly(staged);
    return std::unexpected(st.error());
  }
  reached(UpdateStep::Verified);

  // Cleared only after the new build is verified, and needed because a hard link cannot be made
  // over an existing name.
  removeQuietly(previous);
  auto swapped = kRenameReplacesRunningLauncher ? replaceInOneRename(target, staged, previous, reached)
                                                : replaceInTwoRenames(target, staged, previous, reached);
  // No cleanup here: the swap routines have done their own, and may have kept files on purpose.
  if (!swapped) return std::unexpected(swapped.error());
  reached(UpdateStep::Swapped);

  logf("updated launcher installed at {}", target.string());
  return target;
}

Result<fs::path> applyUpdate(const Result<fs::path>& runningLauncher, const http::Client& client,
                             const std::string& address, int64_t size,
                             const std::string& checksum) {
  // The lookup's failure is carried in the Result and reported only when an update is asked for.
  if (!runningLauncher)
    return failWrap("cannot locate the running launcher", runningLauncher.error());
  return applyUpdateTo(resolvedLauncherPath(*runningLauncher), client, address, size, checksum);
}

std::optional<fs::path> restoreLauncherName(const fs::path& runningLauncher,
                                            const LauncherArtefact& artefact) {
  auto own = ownNameOfCompanion(resolvedLauncherPath(runningLauncher));
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link under the launcher's name counts
  // as present and is not renamed over.
  if (!own || fs::exists(fs::symlink_status(*own, ec))) return std::nullopt;
  for (const fs::path& source : {previousPath(*own), stagedPath(*own)}) {
    // A source that is missing or fails the checks is passed over for the next one; a failed
    // rename below ends the attempt.
    if (!isLauncherBuild(source, artefact)) continue;
    fs::rename(source, *own, ec);
    if (ec) {
      logf("cannot put the launcher back at {}: {}", own->string(), ec.message());
      return std::nullopt;
    }
    logf("restored the launcher at {} from {} — an update had been cut off", own->string(),
         source.filename().string());
    return *own;
  }
  return std::nullopt;
}

void settleLauncherFiles(const fs::path& runningLauncher) {
  // On an ordinary start the path has no companion suffix, so this returns without touching a file
  // and only the cleanup has work.
  restoreLauncherName(runningLauncher);
  cleanupOldBinary(runningLauncher);
}

void cleanupOldBinary(const fs::path& runningLauncher) {
  std::error_code ec;
  // remove returns false both for a missing file and on failure, so neither is logged nor holds up
  // the start.
  if (fs::remove(previousPath(resolvedLauncherPath(runningLauncher)), ec))
    logf("removed the previous launcher version");
}

}  // namespace korval
