/*
 * Collects the game client's logs and newest crash report as redacted, size-limited records that
 * can be turned into JSON or a one-line summary. Both readCrashBundle and latestCrashReport
 * resolve the client folder from CrashFacts, then pass each file through one path that checks it,
 * reads its head, redacts it and only then cuts it. The launcher's own log is built from lines in
 * memory instead and keeps its end, not its start. Nothing is cached, so each call looks at the
 * disk again.
 */
#include "crash/crashbundle.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string_view>

#include "base/text.h"

namespace korval {

namespace {

struct KnownLog {
  const char* name;
  const char* why;
};

// Looked for in Logs/ in this order.
constexpr KnownLog kKnownLogs[] = {
    {"Fatal.txt", "the fault itself — address, exception code, module"},
    {"LargeAlloc.txt", "large-allocation failures; empty rules out address-space pressure"},
    {"gx.log", "graphics and device init; empty vs populated separated two runs"},
    {"connection.log", "how far login actually got"},
    {"MissingFiles.txt", "every asset the client could not open"},
    {"Error.txt", "\"Unable to open …\" lines, with context"},
    {"cpu.log", "CPU vendor and core count, for hardware-specific faults"},
    {"FrameXML.log", "UI and add-on load errors"},
    {"GlueXML.log", "login-screen UI errors"},
    {"LUA.txt", "add-on script errors"},
    {"d3d9.log", "DXVK, when the pack is installed — says whether it loaded at all"},
    {"dxgi.log", "DXVK, as above"},
};

constexpr const char* kCrashReportWhy = "the most recent crash report the client wrote";

// Read beyond the shown part, so that a secret or a setting line that straddles the cut is
// still recognised and scrubbed before the text is cut.
constexpr size_t kRedactionMargin = 4096;

// A plain file (not a folder, not a link) and its size.
std::optional<int64_t> plainFileSize(const fs::path& path) {
  std::error_code ec;
  // symlink_status reports on the link itself, so a link to a regular file fails the next test.
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return int64_t(size);
}

// The first n bytes of a file.
Result<std::string> readHead(const fs::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::string out(n, '\0');
  in.read(out.data(), std::streamsize(n));
  // A file shorter than n sets eofbit and failbit, which is normal here; only badbit counts as a
  // read error. gcount then trims the unused zero bytes.
  if (in.bad()) return fail("cannot read " + path.string());
  out.resize(size_t(in.gcount()));
  return out;
}

// Fills a CrashFile from the file at path: the first limit bytes, redacted. None when the
// file is not a plain file or cannot be read.
std::optional<CrashFile> readCrashFile(const fs::path& path, std::string why, size_t limit,
                                       const CrashFacts& facts) {
  auto size = plainFileSize(path);
  if (!size) return std::nullopt;
  CrashFile f{path.filename().string(), std::move(why), *size, *size == 0, false, ""};
  // An empty file is still reported, without being opened.
  if (f.empty) return f;
  auto text = readHead(path, limit + kRedactionMargin);
  if (!text) return std::nullopt;
  // Judged on the raw text, because redaction can change the length. With a limit of 65,536 up to
  // 69,632 bytes are read: a 66,000-byte file is marked truncated, one of exactly 65,536 is not.
  f.truncated = text->size() > limit;
  f.body = redactCrashText(*text, facts);
  if (f.truncated && f.body.size() > limit) f.body.resize(limit);
  return f;
}

bool isCrashReportName(std::string_view name) {
  // The extension matches in any case but the two words do not: "Crash1.TXT" passes, "crash1.txt"
  // does not.
  return endsWith(toLower(name), ".txt") &&
         (name.find("Crash") != std::string_view::npos ||
          name.find("Error") != std::string_view::npos);
}

Result<fs::path> clientFolder(const CrashFacts& facts) {
  // Without a folder the relative names would land in the working directory.
  if (trimSpace(facts.clientDir).empty()) return fail("no install folder is configured");
  return fs::path(trimSpace(facts.clientDir));
}

}  // namespace

void to_json(json& j, const CrashFile& f) {
  j = json{{"name", f.name}, {"why", f.why}, {"size", f.size}, {"empty", f.empty}};
  if (f.truncated) j["truncated"] = true;
  j["body"] = f.body;
}

std::optional<CrashFile> latestCrashReport(const CrashFacts& facts) {
  auto dir = clientFolder(facts);
  if (!dir) return std::nullopt;
  struct Candidate {
    std::string name;
    fs::file_time_type modified;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  // A missing Errors folder sets ec and skips the loop, giving no report. An error while advancing
  // ends the loop but keeps the candidates found so far.
  for (fs::directory_iterator it(*dir / "Errors", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Kept apart from ec so that one unreadable entry is skipped without ending the scan.
    std::error_code entryEc;
    auto st = it->symlink_status(entryEc);
    if (entryEc || !fs::is_regular_file(st) || !isCrashReportName(name)) continue;
    auto modified = it->last_write_time(entryEc);
    if (entryEc) continue;
    candidates.push_back({std::move(name), modified});
  }
  if (candidates.empty()) return std::nullopt;
  // The comparison puts later times first, so the minimum is the newest file.
  auto newest = std::min_element(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) {
                                   if (a.modified != b.modified) return a.modified > b.modified;
                                   return a.name < b.name;
                                 });
  // If this file cannot be read the result is none; older candidates are not tried.
  return readCrashFile(*dir / "Errors" / newest->name, kCrashReportWhy, kCrashReportBodyLimit,
                       facts);
}

Result<std::vector<CrashFile>> readCrashBundle(const CrashFacts& facts) {
  auto dir = clientFolder(facts);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // With an error code given, a folder that cannot be queried also counts as missing.
  if (!fs::is_directory(*dir / "Logs", ec))
    return fail(fmt::format("no Logs folder in {} — the client has not written one", dir->string()));

  std::vector<CrashFile> files;
  for (const auto& log : kKnownLogs)
    if (auto f = readCrashFile(*dir / "Logs" / log.name, log.why, kCrashLogBodyLimit, facts))
      files.push_back(std::move(*f));
  if (auto report = latestCrashReport(facts)) files.push_back(std::move(*report));
  // Names compare by byte, so "gx.log" follows "LUA.txt". An Errors/ report may share the name
  // "Error.txt" with a log; the stable sort keeps the log first.
  std::stable_sort(files.begin(), files.end(),
                   [](const CrashFile& a, const CrashFile& b) { return a.name < b.name; });
  return files;
}

CrashFile launcherLogFile(const std::vector<std::string>& lines, const CrashFacts& facts) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  CrashFile f{std::string(kLauncherLogName), "the launcher's own log: how the game was started and how it ended",
              int64_t(text.size()), text.empty(), false, ""};
  // The whole text is redacted before the cut, so no margin is needed. The size above stays that
  // of the unredacted text, line breaks included.
  f.body = redactCrashText(text, facts);
  if (f.body.size() > kCrashLogBodyLimit) {
    // The newest lines matter most: the game's start and end are at the bottom.
    f.body.erase(0, f.body.size() - kCrashLogBodyLimit);
    f.truncated = true;
  }
  return f;
}

std::string crashSummary(const std::vector<CrashFile>& files) {
  if (files.empty()) return "no crash files found";
  std::string out = countOf(int64_t(files.size()), "file") + " of crash data";
  std::string filled, empty;
  for (const auto& f : files) {
    // Each file joins one of two lists, which keep the input order; only filled files show a size,
    // the full one and not that of the cut body.
    std::string& list = f.empty ? empty : filled;
    if (!list.empty()) list += ", ";
    list += f.empty ? f.name : fmt::format("{} ({})", f.name, humanBytes(f.size));
  }
  if (!filled.empty()) out += " — " + filled;
  if (!empty.empty()) out += " — empty: " + empty;
  return out;
}

}  // namespace korval
