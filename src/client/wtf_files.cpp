#include "client/wtf_files.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/beneath.h"
#include "base/fs.h"
#include "base/protect_file.h"
#include "base/log.h"
#include "base/text.h"
#include "client/clientsettings.h"
#include "client/locales.h"
#include "config/config.h"
#include "privileged/permissions.h"

namespace korval {

namespace {

constexpr size_t kMaxLineLength = 1u << 20;
constexpr std::string_view kCredentialNames[] = {"korvalAccount", "korvalPassword"};

// Values the client needs even when the player never chose one: a fullscreen start, the
// software cursor (the hardware one stutters on some cards), and the missing-files log.
const std::vector<WTFPair>& clientDefaults() {
  static const std::vector<WTFPair> defaults = {
      {"gxWindow", "0"}, {"gxCursor", "0"}, {"fileErrors", "1"}};
  return defaults;
}

fs::path configWTFPath(const Config& cfg) { return fs::path(cfg.clientDir()) / "WTF" / "Config.wtf"; }

// The file's lines (a line ends at LF, a CR before the LF is not part of it); nullopt when
// the file does not exist. A link under the client folder is refused, not read.
Result<std::optional<std::vector<std::string>>> readLines(const Config& cfg, const fs::path& path) {
  auto text = readFileBeneath(cfg.clientDir(), path);
  if (!text) {
    if (text.error().isNotFound()) return std::nullopt;
    return failWrap("cannot read Config.wtf", text.error());
  }
  std::vector<std::string> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLineLength)
      return failWrap("cannot read Config.wtf", Error("a line is longer than 1 MiB"));
    lines.emplace_back(line);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  return lines;
}

const RE2& quotedSetLine() {
  static const RE2 re(R"re((?i)^\s*SET\s+([A-Za-z0-9_]+)\s+"([^"]*)"\s*$)re");
  return re;
}

// Any SET line for a name, whatever follows the name: used to drop replaced settings, also
// when the player wrote them unquoted.
const RE2& anySetLine() {
  static const RE2 re(R"re((?i)^\s*SET\s+([A-Za-z0-9_]+)\s+)re");
  return re;
}

bool isAutoLoginPatch(const std::string& name) {
  static const RE2 re(R"re((?i)^patch-[a-z]{4}-([4-9]|[a-z])\.mpq$)re");
  return RE2::PartialMatch(name, re);
}

// Calls fn for each entry of dir until it returns false; unreadable folders and entries are
// skipped, nothing throws.
template <class Fn>
void forEachEntry(const fs::path& dir, Fn&& fn) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!fn(*it)) return;
}

bool isCredential(std::string_view name) {
  return std::ranges::any_of(kCredentialNames, [&](std::string_view c) { return c == name; });
}

}  // namespace

std::string escapeWTF(std::string_view value) {
  std::string out;
  for (char c : value)
    if (c != '\\' && c != '"' && c != '\r' && c != '\n') out += c;
  return out;
}

Status writeRealmlist(const Config& cfg) {
  std::vector<std::string> locales = localeDirs(cfg);
  fs::path data = fs::path(cfg.clientDir()) / "Data";
  if (locales.empty())
    return fail("no locale folder found under " + data.string() + " — is the client installed?");
  std::string realmlist = trimSpace(cfg.snapshot().realmlist);
  if (realmlist.empty()) return fail("no realmlist configured");
  // A line break would turn the rest of the value into further commands for the client.
  if (realmlist.find_first_of("\r\n") != std::string::npos)
    return fail("the realmlist " + quote(realmlist) + " contains a line break");
  std::string text = "set realmlist " + realmlist + "\r\n";
  for (const auto& locale : locales) {
    fs::path file = data / locale / "realmlist.wtf";
    if (auto st = writeFileAtomicBeneath(cfg.clientDir(), file, text, 0644); !st)
      return std::unexpected(permissionDenied(st.error(), "cannot write realmlist.wtf", file));
    logf("realmlist set to {} in {}", quote(realmlist), locale);
  }
  return {};
}

Result<std::map<std::string, std::string>> readConfigWTF(const Config& cfg) {
  auto lines = readLines(cfg, configWTFPath(cfg));
  if (!lines) return std::unexpected(lines.error());
  std::map<std::string, std::string> values;
  if (!*lines) return values;
  for (const auto& line : **lines) {
    std::string name, value;
    if (!RE2::FullMatch(line, quotedSetLine(), &name, &value)) continue;
    if (const CVarSpec* spec = findCVar(name)) values[spec->key] = value;
  }
  return values;
}

bool autoLoginReady(const Config& cfg) {
  if (cfg.snapshot().installDir.empty()) return false;
  fs::path data = fs::path(cfg.clientDir()) / "Data";
  std::error_code ec;
  if (!fs::is_directory(data, ec)) return false;
  bool found = false;
  forEachEntry(data, [&](const fs::directory_entry& entry) {
    std::error_code typeErr;
    if (entry.is_directory(typeErr)) {
      forEachEntry(entry.path(), [&](const fs::directory_entry& inner) {
        std::error_code innerErr;
        if (!inner.is_directory(innerErr) && isAutoLoginPatch(inner.path().filename().string()))
          found = true;
        return !found;
      });
    } else if (isAutoLoginPatch(entry.path().filename().string())) {
      found = true;
    }
    return !found;
  });
  return found;
}

std::vector<WTFPair> credentialPairs(std::string_view account, std::string_view password) {
  std::string a = trimSpace(account), p = trimSpace(password);
  if (a.empty() || p.empty()) return {};
  return {{std::string(kCredentialNames[0]), a}, {std::string(kCredentialNames[1]), p}};
}

std::vector<WTFPair> managedPairs(const Config& cfg,
                                  const std::map<std::string, std::string>& current) {
  ConfigData d = cfg.snapshot();
  std::vector<WTFPair> pairs;
  if (auto realmlist = trimSpace(d.realmlist); !realmlist.empty())
    pairs.push_back({"realmList", realmlist});
  if (auto account = trimSpace(d.account); !account.empty()) pairs.push_back({"accountName", account});

  std::map<std::string, std::string> effective;  // lower-cased name -> value
  for (const auto& def : clientDefaults()) {
    std::string value = def.value;
    for (const auto& [name, v] : current)
      if (equalFold(name, def.name) && !trimSpace(v).empty()) value = trimSpace(v);
    effective[toLower(def.name)] = value;
  }
  for (const auto& [name, v] : d.clientSettings)
    if (auto value = trimSpace(v); !value.empty()) effective[toLower(name)] = value;
  for (const auto& spec : cvarCatalog())
    if (auto it = effective.find(toLower(spec.key)); it != effective.end())
      pairs.push_back({spec.key, it->second});

  if (d.savePassword)
    for (auto& pair : credentialPairs(d.account, cfg.currentPassword())) pairs.push_back(pair);
  return pairs;
}

Status writeConfigWTF(const Config& cfg) { return writeConfigWTF(cfg, autoLoginReady(cfg)); }

Status writeConfigWTF(const Config& cfg, bool autoLoginReady) {
  fs::path path = configWTFPath(cfg);
  fs::path wtfDir = path.parent_path();
  if (auto st = createFoldersBeneath(cfg.clientDir(), wtfDir); !st)
    return std::unexpected(
        permissionDenied(st.error(), "cannot create the WTF folder for Config.wtf", wtfDir));

  auto current = readConfigWTF(cfg).value_or(std::map<std::string, std::string>{});
  std::vector<WTFPair> pairs = managedPairs(cfg, current);

  // Credentials go in only for the auto-login patch, with the password saved, and always last.
  std::erase_if(pairs, [](const WTFPair& p) { return isCredential(p.name); });
  ConfigData d = cfg.snapshot();
  if (autoLoginReady && d.savePassword)
    for (auto& pair : credentialPairs(d.account, cfg.currentPassword())) pairs.push_back(pair);
  bool holdsCredentials = std::ranges::any_of(pairs, [](const WTFPair& p) { return isCredential(p.name); });

  // Old credentials are always dropped from the file, even when none are written now.
  std::set<std::string> replaced;
  for (const auto& p : pairs) replaced.insert(toLower(p.name));
  for (std::string_view c : kCredentialNames) replaced.insert(toLower(c));

  auto lines = readLines(cfg, path);
  if (!lines) return std::unexpected(lines.error());
  std::string text;
  for (const auto& line : lines->value_or(std::vector<std::string>{})) {
    std::string name;
    if (RE2::PartialMatch(line, anySetLine(), &name) && replaced.count(toLower(name))) continue;
    if (trimSpace(line).empty()) continue;
    text += line + "\r\n";
  }
  for (const auto& p : pairs) text += "SET " + p.name + " \"" + escapeWTF(p.value) + "\"\r\n";

  // writeFileAtomic writes the temporary file, then calls back, then renames: the callback
  // tells which of the three steps a failure came from.
  bool written = false;
  std::optional<Error> protectError;
  auto restrict = [&](const fs::path& tmp) -> Status {
    written = true;
    if (!holdsCredentials) return {};
    if (auto st = protectFile(tmp); !st) {
      protectError = st.error();
      return st;
    }
    return {};
  };
  fs::path tmp = path;
  tmp += ".tmp";
  auto st = writeFileAtomicBeneath(cfg.clientDir(), path, text, holdsCredentials ? 0600 : 0644,
                                   restrict);
  if (st) return {};
  if (protectError)
    return failWrap("refusing to write credentials to a file that cannot be restricted to your "
                    "account",
                    *protectError);
  if (!written) return std::unexpected(permissionDenied(st.error(), "cannot write Config.wtf", tmp));
  return std::unexpected(permissionDenied(st.error(), "cannot put Config.wtf into place", path));
}

}  // namespace korval
