/*
 * Turns a list of crash files into one text and stores it in the state folder. crashReportText
 * writes a short heading and hands the files in list order to appendFile, which frames each body
 * with its name, size and reason. writeCrashReport checks the list, prepares the folder and the
 * temporary name, and only then builds and writes the text. File bodies pass through withCrLf, so
 * mixed line ends from the client come out uniform.
 */
#include "crash/crashsave.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "privileged/permissions.h"

namespace korval {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Every line end (CR LF, LF or a lone CR) as CR LF.
std::string withCrLf(std::string_view text) {
  std::string out;
  // A bare LF grows by one byte, so the extra 1/32 covers text averaging 32 bytes a line; shorter
  // lines only cost a reallocation.
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // Steps over the LF of a pair so that it does not count as a second line end: "a\r\r\nb"
      // becomes "a", an empty line, then "b".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += kCrLf;
    } else if (text[i] == '\n') {
      out += kCrLf;
    } else {
      out += text[i];
    }
  }
  return out;
}

void appendFile(std::string& out, const CrashFile& f) {
  const std::string rule(78, '=');
  auto line = [&](std::string_view s) {
    out += s;
    out += kCrLf;
  };
  line("");
  line(rule);
  line(fmt::format("{}  ({})", f.name, humanBytes(f.size)));
  line(f.why);
  if (f.truncated) line("[truncated for length — the full file is in the game folder]");
  line(rule);
  // An empty file still gets its frame and a note, so the reader can tell it from a file that was
  // absent.
  if (f.empty) return line("(empty — the client created this file and wrote nothing to it)");
  line(withCrLf(f.body));
}

}  // namespace

std::string crashReportText(const std::vector<CrashFile>& files, std::string_view launcherVersion) {
  std::string out;
  for (const std::string& s :
       {std::string("Korval launcher crash report"), "launcher " + std::string(launcherVersion),
        crashSummary(files), std::string(),
        std::string("Machine name, Windows account and install path have been replaced."),
        std::string("Everything else is exactly as the game client wrote it.")}) {
    out += s;
    out += kCrLf;
  }
  for (const auto& f : files) appendFile(out, f);
  return out;
}

Result<fs::path> writeCrashReport(const fs::path& stateDir, const std::vector<CrashFile>& files,
                                  std::string_view launcherVersion) {
  // Checked before the folder is created, so a call with no files leaves the disk untouched.
  if (files.empty()) return fail("nothing to save — the client has not written any crash data");
  std::error_code ec;
  fs::create_directories(stateDir, ec);
  if (ec)
    return fail(permissionDenied(Error::fromErrorCode("", ec),
                                 "cannot create the folder for the crash report", stateDir));
  fs::path path = stateDir / kCrashReportFileName;
  // The temporary name is opened for writing: a link planted there must not redirect the
  // write elsewhere (removing it removes the link, not its target).
  fs::path tmp = path;
  tmp += ".tmp";
  if (fs::is_symlink(fs::symlink_status(tmp, ec))) fs::remove(tmp, ec);
  if (auto st = writeFileAtomic(path, crashReportText(files, launcherVersion), 0644); !st)
    return fail(permissionDenied(st.error(), "cannot save the crash report", path));
  return path;
}

}  // namespace korval
