/*
 * Packs the client's logs, its newest crash reports and any extra texts into a ZIP held in memory.
 * buildCrashZip lists the folders, lets crashMemberName decide what goes in and under which name,
 * scrubs each text and hands it to ZipWriter. Three limits apply along the way: the number of
 * members, the bytes read from disk and the size of the finished archive. Exceeding one fails the
 * whole build instead of dropping files silently, whereas a file that cannot be read is skipped.
 */
#include "crash/crashzip.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <deque>
#include <set>

#include "base/fs.h"
#include "base/text.h"
#include "crash/redact.h"

namespace korval {

namespace {

// Taken whole from Logs/ under their own names (exact case).
constexpr std::string_view kClientLogNames[] = {
    "Fatal.txt", "LargeAlloc.txt", "MissingFiles.txt", "Error.txt",     "Warning.txt",
    "Info.txt",  "Debug.txt",      "Trace.txt",        "LFG.txt",       "LUA.txt",
    "gx.log",    "cpu.log",        "connection.log",   "SESound.log",   "FrameXML.log",
    "GlueXML.log"};

// Compared with exact case, and only at the start of a name.
constexpr std::string_view kCrashPrefixes[] = {"WoWError", "Crash", "wow-"};

// The result includes the dot and is a view into name, so name must outlive it. "dump.d/core" has
// no extension, because a separator follows its last dot.
std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = name.substr(dot);
  return ext.find_first_of("/\\") == std::string_view::npos ? ext : std::string_view();
}

bool hasControl(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// "2024-01-02 10:11:12 Crash.txt" style reports: the stem before the last space becomes a
// file name of its own.
std::optional<std::string> renamedReport(std::string_view name) {
  size_t space = name.rfind(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::string_view stem = name.substr(0, space), tail = name.substr(space + 1);
  if (tail.size() < 5 || !(tail.starts_with("Crash") || tail.starts_with("Error")) ||
      toLower(extensionOf(tail)) != ".txt")
    return std::nullopt;
  // For "2024-01-02 10:11:12 Crash.txt" the stem is "2024-01-02 10:11:12", which gives
  // "Crash-2024-01-02-10.11.12.txt". Spaces and path separators become "-", so the result is a
  // single file name.
  std::string out = "Crash-";
  for (char c : stem) out += (c == ' ' || c == '/' || c == '\\') ? '-' : c == ':' ? '.' : c;
  return out + ".txt";
}

std::string overBudget() {
  return fmt::format("the crash files are larger than {} together — save the report to a file "
                     "and send it by hand instead",
                     humanBytes(int64_t(kCrashZipReadBudget)));
}

// A ZIP archive built in memory. Member data must outlive the archive until finish(), so the
// writer keeps it.
class ZipWriter {
 public:
  // Opens an empty archive over a growable memory buffer. A constructor cannot return a failure,
  // so it stays in error_ with archive_ null, and add and finish report it.
  ZipWriter() {
    zip_error_init(&error_);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
    if (source_) archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error_);
    if (archive_) {
      // The open archive owns one reference to the source and zip_close releases it; this second
      // reference keeps the buffer alive for finish.
      zip_source_keep(source_);  // the bytes are read back after zip_close
    } else if (source_) {
      // A failed open leaves the source with the caller. The pointer is cleared so that the
      // destructor does not free it again.
      zip_source_free(source_);
      source_ = nullptr;
    }
  }
  ~ZipWriter() {
    // Runs only when finish was not reached or failed. data_ is destroyed after this body, so the
    // member buffers still exist while the archive is discarded.
    if (archive_) zip_discard(archive_);
    if (source_) zip_source_free(source_);
    zip_error_fini(&error_);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Queues one member; libzip keeps a pointer to the data and reads it only in zip_close. The name
  // must be new to the archive, since zip_file_add refuses a duplicate without an overwrite flag;
  // buildCrashZip ensures this with uniqueName.
  Status add(const std::string& name, std::string data) {
    if (!archive_) return fail(lastError("cannot start the crash archive"));
    const std::string& kept = data_.emplace_back(std::move(data));
    // The final 0 tells libzip not to free the buffer, which belongs to data_.
    zip_source_t* src = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (!src) return fail(archiveError("cannot add " + name + " to the crash archive"));
    zip_int64_t index = zip_file_add(archive_, name.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      // zip_file_add takes over src only on success, so a failed call leaves it to be freed here.
      zip_source_free(src);
      return fail(archiveError("cannot add " + name + " to the crash archive"));
    }
    if (zip_set_file_compression(archive_, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
      return fail(archiveError("cannot compress " + name));
    return {};
  }

  // Closes the archive, which compresses the members and writes them into source_, then copies the
  // bytes out. It can succeed only once: afterwards archive_ is null, and both add and finish
  // fail.
  Result<std::string> finish() {
    if (!archive_) return fail(lastError("cannot start the crash archive"));
    if (zip_close(archive_) != 0) return fail(archiveError("cannot finish the crash archive"));
    // zip_close has freed the archive, so the destructor must not discard it. After a failed close
    // the pointer is still valid, which archiveError relies on.
    archive_ = nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source_, &st) != 0 || zip_source_open(source_) != 0)
      return fail(sourceError());
    std::string out(size_t(st.size), '\0');
    zip_int64_t n = zip_source_read(source_, out.data(), out.size());
    zip_source_close(source_);
    // A short read counts as a failure too, so a cut archive is never returned.
    if (n < 0 || zip_uint64_t(n) != st.size) return fail(sourceError());
    return out;
  }

 private:
  // Covers failures to open the archive, which error_ holds; later ones are recorded in the
  // archive or, after closing, in the source.
  Error lastError(std::string context) {
    return Error::wrap(std::move(context), Error(zip_error_strerror(&error_)));
  }
  Error archiveError(std::string context) {
    return Error::wrap(std::move(context), Error(zip_strerror(archive_)));
  }
  Error sourceError() {
    return Error::wrap("cannot read the finished crash archive",
                       Error(zip_error_strerror(zip_source_error(source_))));
  }

  zip_error_t error_;
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
  // A deque because appending never moves existing elements. A vector could relocate its strings
  // when it grows, and short ones keep their bytes inside the object, so libzip's pointers would
  // dangle.
  std::deque<std::string> data_;
};

// The first free form of name: "wow-x.txt", then "wow-x-2.txt", "wow-x-3.txt", ...
std::string uniqueName(const std::string& name, const std::set<std::string>& used) {
  if (!used.contains(name)) return name;
  std::string_view ext = extensionOf(name);
  // The number goes before the extension so that the member keeps its type: a second "Crash.txt",
  // say one in Logs/ and one in Errors/, becomes "Crash-2.txt".
  std::string stem = name.substr(0, name.size() - ext.size());
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}{}", stem, n, ext);
    if (!used.contains(candidate)) return candidate;
  }
}

// Plain files of a folder (no folders, no links), in name order.
std::vector<std::string> plainFileNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so that one unreadable entry is skipped without ending the listing.
    std::error_code entryEc;
    // symlink_status does not follow links, so a link in the folder cannot pull in a file from
    // elsewhere.
    if (fs::is_regular_file(it->symlink_status(entryEc)) && !entryEc)
      names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting makes member order and numbering repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool isCrashTextFile(std::string_view name) {
  std::string ext = toLower(extensionOf(name));
  return ext == ".log" || ext == ".txt" || ext == ".wtf";
}

std::optional<std::string> crashMemberName(std::string_view name) {
  if (hasControl(name)) return std::nullopt;
  if (std::find(std::begin(kClientLogNames), std::end(kClientLogNames), name) !=
      std::end(kClientLogNames))
    return std::string(name);
  for (std::string_view prefix : kCrashPrefixes) {
    // The first matching prefix settles it: "Crash-1.bin" is refused here and does not go on to
    // renamedReport.
    if (!name.starts_with(prefix)) continue;
    // Taken unchanged, so it must not carry a path of its own.
    if (!isCrashTextFile(name) || name.find('\\') != std::string_view::npos) return std::nullopt;
    return std::string(name);
  }
  return renamedReport(name);
}

std::vector<std::string> newestCrashReports(const fs::path& folder, size_t n) {
  struct Entry {
    std::string name;
    fs::file_time_type modified;
  };
  std::vector<Entry> entries;
  for (auto& name : plainFileNames(folder)) {
    // Filtered before counting, so unrelated files in the folder do not use up the n places.
    if (!crashMemberName(name)) continue;
    std::error_code ec;
    auto modified = fs::last_write_time(folder / name, ec);
    if (!ec) entries.push_back({std::move(name), modified});
  }
  // The entries arrive in name order and the sort is stable, which is what orders equal times by
  // name.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  std::vector<std::string> out;
  for (size_t i = 0; i < entries.size() && i < n; ++i) out.push_back(entries[i].name);
  return out;
}

Status checkCrashArchiveSize(size_t size) {
  if (size <= kCrashZipMaxBytes) return {};
  return fail(fmt::format(
      "the crash bundle is {}, over the {} the realm accepts — save it to a file and send it by "
      "hand instead",
      humanBytes(int64_t(size)), humanBytes(int64_t(kCrashZipMaxBytes))));
}

Result<CrashArchive> buildCrashZip(const fs::path& clientDir, std::string_view password,
                                   const std::vector<CrashMember>& extra) {
  // An empty path would make "Logs" and "Errors" relative to the launcher's working directory.
  if (trimSpace(clientDir.string()).empty()) return fail("no install folder is configured");
  std::vector<fs::path> files;
  for (const auto& name : plainFileNames(clientDir / "Logs")) files.push_back(clientDir / "Logs" / name);
  for (const auto& name : newestCrashReports(clientDir / "Errors", kCrashZipMaxReports))
    files.push_back(clientDir / "Errors" / name);

  ZipWriter zip;
  CrashArchive archive;
  std::set<std::string> used;
  size_t budget = kCrashZipReadBudget;
  for (const auto& path : files) {
    auto name = crashMemberName(path.filename().string());
    if (!name) continue;
    // Counted after the name check, so files that are not sent do not bring the limit closer.
    if (archive.members.size() >= kCrashZipMaxMembers)
      return fail("too many crash files to send — save the report to a file instead");
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) continue;  // vanished since the listing: left out
    // Checked before reading, so an oversized file is never loaded. After 40 MiB of logs 24 MiB
    // remain, and a 30 MiB file then fails the build.
    if (size > budget) return fail(overBudget());
    auto text = readFile(path, budget);
    if (!text) continue;  // unreadable, or grown past the budget since: left out
    // Charges the raw bytes read, before scrubbing. The subtraction cannot wrap, because readFile
    // was given the budget as its limit.
    budget -= text->size();
    std::string member = uniqueName(*name, used);
    if (auto st = zip.add(member, scrubSecrets(*text, password)); !st) return fail(st.error());
    used.insert(member);
    archive.members.push_back(std::move(member));
  }
  // Extra texts are already in memory, so they count towards the member limit but not the read
  // budget.
  for (const auto& [name, text] : extra) {
    if (archive.members.size() >= kCrashZipMaxMembers)
      return fail("too many crash files to send — save the report to a file instead");
    std::string member = uniqueName(name, used);
    if (auto st = zip.add(member, scrubSecrets(text, password)); !st) return fail(st.error());
    used.insert(member);
    archive.members.push_back(std::move(member));
  }
  // An extra text alone is enough for an archive, even when the client has written nothing.
  if (archive.members.empty()) return fail("the client has not written any crash files to send");
  auto bytes = zip.finish();
  if (!bytes) return fail(bytes.error());
  // The limit concerns the compressed size, which is known only once the archive is finished.
  if (auto st = checkCrashArchiveSize(bytes->size()); !st) return fail(st.error());
  archive.bytes = std::move(*bytes);
  return archive;
}

}  // namespace korval
