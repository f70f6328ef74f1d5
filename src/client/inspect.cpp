/*
 * Examines a folder and reports whether it holds a usable game client. inspectRequest reads the
 * JSON body, settles which folder is meant and hands it to inspectClient, whose checks run from
 * cheap to costly and stop at the first one that fails. By then the result already holds the path
 * and the write probe's answer, so a refusal carries them too. clientInfoJSON shapes the reply.
 */
#include "client/inspect.h"

#include <filesystem>

#include "base/fs.h"
#include "base/text.h"
#include "client/locales.h"
#include "config/config.h"
#include "config/folder_path.h"
#include "privileged/permissions.h"

namespace korval {

namespace fs = std::filesystem;

namespace {

// Every readable non-folder entry of the tree; unreadable parts are skipped.
void measureTree(const fs::path& root, ClientInfo& info) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code statErr;
    auto st = it->symlink_status(statErr);
    if (statErr || fs::is_directory(st)) continue;
    // Links are looked at, not followed: a link counts as one file of 0 bytes, and a linked folder
    // is not entered.
    uintmax_t size = fs::is_regular_file(st) ? it->file_size(statErr) : 0;
    if (statErr) continue;
    info.files++;
    info.bytes += int64_t(size);
  }
}

}  // namespace

ordered_json clientInfoJSON(const ClientInfo& info) {
  ordered_json j;
  j["path"] = info.path;
  j["is_client"] = info.isClient;
  j["locales"] = info.locales.empty() ? ordered_json(nullptr) : ordered_json(info.locales);
  j["bytes"] = info.bytes;
  j["files"] = info.files;
  if (!info.reason.empty()) j["reason"] = info.reason;
  j["writable"] = info.writable;
  if (!info.writeReason.empty()) j["write_reason"] = info.writeReason;
  j["empty"] = info.empty;
  return j;
}

ClientInfo inspectClient(std::string_view path) {
  ClientInfo info;
  std::string trimmed = trimSpace(path);
  if (trimmed.empty()) {
    info.reason = "No folder chosen yet.";
    return info;
  }
  fs::path dir = absoluteClean(fs::path(trimmed));
  info.path = dir.string();
  // Probed before the existence check, so that a folder still to be created also reports whether
  // it could be written.
  WriteProbe probe = probeWritable(dir);
  info.writable = probe.writable;
  info.writeReason = probe.reason;

  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (ec || !fs::exists(st)) {
    // A missing folder may show up as a status without an error or as no_such_file_or_directory;
    // both count as a place for a new install, but only if it is writable.
    if (!info.writable)
      info.reason = info.writeReason;
    else if (!ec || ec == std::errc::no_such_file_or_directory) {
      info.reason = "That folder does not exist yet.";
      info.empty = true;
    }
    else
      info.reason = "That folder cannot be read: " + Error::fromErrorCode("", ec).text();
    return info;
  }
  if (!fs::is_directory(st)) {
    info.reason = "That is a file, not a folder.";
    return info;
  }
  if (!info.writable) {
    info.reason = info.writeReason;
    return info;
  }
  if (!fs::exists(dir / "Wow.exe", ec)) {
    info.reason = "No Wow.exe here — this is not a WoW client folder.";
    // ec is read after is_empty has set it, so a folder that cannot be listed is not reported as
    // empty.
    info.empty = fs::is_empty(dir, ec) && !ec;
    return info;
  }
  info.locales = localeDirsIn(dir);
  if (info.locales.empty()) {
    info.reason =
        "Wow.exe is here but Data has no locale folder (enUS, deDE, …), so this client is "
        "incomplete.";
    return info;
  }
  // Left until last because it walks the whole tree; refused folders keep 0 for both totals.
  measureTree(dir, info);
  info.isClient = true;
  return info;
}

Result<ordered_json> inspectRequest(const Config& cfg, std::string_view body) {
  auto doc = parseJSON(body);
  if (!doc) return failWrap("bad JSON", doc.error());
  std::string path;
  // A body of null, {} or {"path": null} leaves path empty, which selects the configured folder
  // below.
  if (!doc->is_null()) {
    if (!doc->is_object()) return fail("bad JSON: the body must be an object with a \"path\"");
    if (auto it = doc->find("path"); it != doc->end() && !it->is_null()) {
      if (!it->is_string()) return fail("bad JSON: \"path\" must be text");
      path = it->get<std::string>();
    }
  }
  if (trimSpace(path).empty()) return clientInfoJSON(inspectClient(cfg.snapshot().installDir));
  // As the settings will take it: "~" is the home folder, a relative path is no folder at all.
  auto typed = folderAsTyped(path);
  if (!typed) {
    // A path that cannot be used is a normal reply with a reason, not an error; writable stays
    // false, so the same text serves as the write reason.
    ClientInfo refused{.path = trimSpace(path), .reason = typed.error().text()};
    refused.writeReason = refused.reason;
    return clientInfoJSON(refused);
  }
  return clientInfoJSON(inspectClient(*typed));
}

}  // namespace korval
