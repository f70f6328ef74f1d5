/*
 * Carries out the show, save and send actions and turns their outcomes into JSON. Showing reads
 * only the client's bundle, while saving and sending add the launcher's log. Sending packs a ZIP
 * and posts it; if the upload fails, it falls back to the same reportFiles and writeCrashReport
 * steps that saving uses. Failures travel as text in the outcome's error field, and the to_json
 * overloads choose their keys by ok.
 */
#include "crash/crashsend.h"

#include "base/log.h"
#include "base/text.h"
#include "crash/crashsave.h"
#include "crash/crashzip.h"

namespace korval {

void to_json(json& j, const CrashShowOutcome& o) {
  j = json{{"ok", o.ok}, {"files", o.files}};
  if (o.ok) j["summary"] = o.summary;
  else j["error"] = o.error;
}

void to_json(json& j, const CrashSaveOutcome& o) {
  j = json{{"ok", o.ok}};
  if (o.ok) {
    j["path"] = o.path;
    j["summary"] = o.summary;
  } else {
    j["error"] = o.error;
  }
}

void to_json(json& j, const CrashSendOutcome& o) {
  j = json{{"ok", o.ok}};
  if (o.ok) {
    j["files"] = o.files;
    j["size"] = o.size;
    return;
  }
  j["error"] = o.error;
  // Present only when the upload failed but the report reached the disk; the page can then show
  // both the error and the path.
  if (!o.saved.empty()) j["saved"] = o.saved;
}

namespace {

// What a report holds: the client's crash files when it wrote any, and the launcher's own log.
// Fails only when there is neither and the client's folders could not be read.
Result<std::vector<CrashFile>> reportFiles(const CrashContext& ctx) {
  auto client = readCrashBundle(ctx.facts);
  // An unreadable client folder is tolerated here, because the launcher's log alone still makes a
  // report. The error is kept in client and returned below only if the list stays empty.
  std::vector<CrashFile> files = client ? std::move(*client) : std::vector<CrashFile>{};
  if (!ctx.launcherLog.empty()) files.push_back(launcherLogFile(ctx.launcherLog, ctx.facts));
  if (!client && files.empty()) return fail(client.error());
  return files;
}

}  // namespace

CrashShowOutcome showCrashBundle(const CrashContext& ctx) {
  auto files = readCrashBundle(ctx.facts);
  if (!files) return {false, {}, "", files.error().text()};
  // Must be computed before the files are moved into the outcome; inside the braces after the move
  // it would describe a moved-from list.
  std::string summary = crashSummary(*files);
  return {true, std::move(*files), std::move(summary), ""};
}

CrashSaveOutcome saveCrashReport(const CrashContext& ctx) {
  auto files = reportFiles(ctx);
  if (!files) return {false, "", "", files.error().text()};
  auto path = writeCrashReport(ctx.stateDir, *files, ctx.launcherVersion);
  if (!path) return {false, "", "", path.error().text()};
  logf("crash report saved to {}", path->string());
  return {true, path->string(), crashSummary(*files), ""};
}

// The note travels only with the upload; a report saved instead does not contain it.
CrashSendOutcome sendCrashReport(const CrashContext& ctx, std::string_view note) {
  CrashSendOutcome out;
  std::string log;
  for (const auto& line : ctx.launcherLog) log += line + "\n";
  std::vector<CrashMember> extra;
  if (!log.empty()) extra.push_back({std::string(kLauncherLogName), std::move(log)});
  auto archive = buildCrashZip(trimSpace(ctx.facts.clientDir), ctx.facts.password, extra);
  // A failed build ends here without saving a report; the fallback below is for a failed upload
  // only.
  if (!archive) {
    out.error = archive.error().text();
    return out;
  }
  if (auto sent = sendCrashZip(ctx.target, archive->bytes, note); !sent) {
    std::string why = sent.error().text();
    logf("crash report not sent ({}) — saved instead", why);
    auto files = reportFiles(ctx);
    auto path = files ? writeCrashReport(ctx.stateDir, *files, ctx.launcherVersion)
                      : Result<std::filesystem::path>(std::unexpected(files.error()));
    // When saving fails too, the player sees the upload's reason, and saved stays empty so that no
    // path is claimed.
    if (!path) {
      out.error = why;
      return out;
    }
    out.saved = path->string();
    out.error = "the realm did not take the upload (" + why + "), so the report was saved to " +
                out.saved + " — sending that file is just as useful";
    return out;
  }
  // Logged before the members are moved out, since the count is read from them.
  logf("crash report sent to the realm — {}, {}", countOf(int64_t(archive->members.size()), "file"),
       humanBytes(int64_t(archive->bytes.size())));
  out.ok = true;
  out.files = std::move(archive->members);
  out.size = int64_t(archive->bytes.size());
  return out;
}

}  // namespace korval
