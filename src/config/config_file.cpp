// launcher.json: where it lives, its JSON form (keys in a fixed order), loading with defaults
// and migrations, and atomic saving with the password sealed.
#include <climits>
#include <variant>

#include "build_settings.h"
#include "base/protect_file.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "config/config.h"
#include "config/connection_limits.h"
#include "config/secret_store.h"
#include "config/speed_limit.h"
#include "config/state_dirs.h"

namespace korval {

namespace {

// 16 MiB, applied both when loading the settings and when moving them from beside the executable.
constexpr size_t kConfigFileLimit = 16u << 20;
using Limits = ConnectionLimits;

// ---- the JSON form -----------------------------------------------------------------------

using Member = std::variant<std::string ConfigData::*, bool ConfigData::*, int ConfigData::*,
                            double ConfigData::*,
                            std::vector<std::string> ConfigData::*,
                            std::optional<RendererRecord> ConfigData::*,
                            std::map<std::string, std::string> ConfigData::*>;

// One row drives both directions: decodeConfig and encodeConfig visit the member pointer, and its
// type selects the Decoder or Encoder overload. A new setting of an existing type needs only a row
// here; a new type also needs a Member alternative and an overload in each.
struct Field {
  const char* key;
  Member member;
  // Has no effect on bool and int fields, which are written even when false or 0. An absent
  // RendererRecord is left out whatever this says.
  bool omitEmpty;
};

// The file's keys, in the order they are written.
const Field kFields[] = {
    {"manifest_url", &ConfigData::manifestUrl, false},
    {"channel", &ConfigData::channel, false},
    {"dev_renderer", &ConfigData::devRenderer, true},
    {"renderer_rollback", &ConfigData::rendererRollback, true},
    {"renderer_pin", &ConfigData::rendererPin, true},
    {"dev_manifest_url", &ConfigData::devManifestUrl, false},
    {"dev_install_dir", &ConfigData::devInstallDir, true},
    {"channel_paths", &ConfigData::channelPaths, true},
    {"install_dir", &ConfigData::installDir, false},
    {"realmlist", &ConfigData::realmlist, false},
    {"account", &ConfigData::account, false},
    {"password", &ConfigData::password, true},
    {"save_password", &ConfigData::savePassword, false},
    {"addon_manifest_url", &ConfigData::addonManifestUrl, false},
    {"dev_addon_manifest_url", &ConfigData::devAddonManifestUrl, false},
    {"crash_url", &ConfigData::crashUrl, false},
    {"crash_token", &ConfigData::crashToken, true},
    {"push_url", &ConfigData::pushUrl, false},
    {"pack_index_url", &ConfigData::packIndexUrl, false},
    {"enabled_packs", &ConfigData::enabledPacks, true},
    {"client_settings", &ConfigData::clientSettings, true},
    {"parallel", &ConfigData::parallel, false},
    {"connections", &ConfigData::connections, false},
    {"speed_limit", &ConfigData::speedLimit, true},
    {"delivered_optional", &ConfigData::deliveredOptional, true},
    {"outside_hosts", &ConfigData::outsideHosts, false},
};

// The wording completes the sentence built in Decoder::wrong, such as: "parallel" holds text, not
// a whole number.
std::string kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "text";
    case json::value_t::boolean: return "true/false";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::null: return "null";
    default: return v.is_number_integer() ? "a whole number" : "a number with a fraction";
  }
}

// Decoders: each takes what it can and describes what it could not.
struct Decoder {
  const char* key;
  // Shared by all fields of one decode. A value of the wrong type adds an entry here and leaves
  // the field at its earlier value.
  std::vector<std::string>& problems;

  void wrong(const json& v, const char* expected) {
    problems.push_back(fmt::format("{} holds {}, not {}", quote(key), kindOf(v), expected));
  }

  void operator()(std::string& out, const json& v) {
    if (v.is_string()) out = v.get<std::string>();
    else wrong(v, "text");
  }
  void operator()(bool& out, const json& v) {
    if (v.is_boolean()) out = v.get<bool>();
    else wrong(v, "true/false");
  }
  void operator()(int& out, const json& v) {
    // Non-negative numbers are held as unsigned, so they are compared as unsigned before the cast.
    // 4294967297 is therefore reported as out of range rather than wrapping to 1; the second
    // branch handles negative numbers.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT_MAX)) out = int(v.get<uint64_t>());
    else if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= INT_MIN &&
             v.get<int64_t>() <= INT_MAX) out = int(v.get<int64_t>());
    else if (v.is_number_integer()) problems.push_back(quote(key) + " is out of range");
    else wrong(v, "a whole number");
  }
  void operator()(double& out, const json& v) {
    // Whole numbers are accepted too, so a limit written as 5 reads as 5.0.
    if (v.is_number()) out = v.get<double>();
    else wrong(v, "a number");
  }
  void operator()(std::vector<std::string>& out, const json& v) {
    if (!v.is_array()) return wrong(v, "a list of text");
    out.clear();  // the file's list replaces the default
    for (const auto& item : v) {
      // A wrong entry is reported and skipped; the entries around it are still taken.
      if (item.is_string()) out.push_back(item.get<std::string>());
      else problems.push_back(fmt::format("{} holds {} among its entries", quote(key), kindOf(item)));
    }
  }
  void operator()(std::map<std::string, std::string>& out, const json& v) {
    if (!v.is_object()) return wrong(v, "an object of text");
    for (const auto& [name, value] : v.items()) {
      if (value.is_string()) out[name] = value.get<std::string>();
      else problems.push_back(fmt::format("{} holds {} for {}", quote(key), kindOf(value), quote(name)));
    }
  }
  void operator()(std::optional<RendererRecord>& out, const json& v) {
    if (!v.is_object()) return wrong(v, "an object");
    // Built aside and assigned at the end, so any object yields a record. A part that is missing,
    // null or of the wrong type stays an empty string, and only the wrong type is reported.
    RendererRecord r;
    for (auto [name, dest] : {std::pair{"directory", &r.directory}, std::pair{"sha256", &r.sha256},
                              std::pair{"choice", &r.choice}}) {
      auto it = v.find(name);
      if (it == v.end() || it->is_null()) continue;
      if (it->is_string()) *dest = it->get<std::string>();
      else problems.push_back(fmt::format("{} holds {} for {}", quote(key), kindOf(*it), quote(name)));
    }
    out = std::move(r);
  }
};

// Fills d from a parsed document; returns the problems met (empty when all was taken).
std::vector<std::string> decodeConfig(const json& doc, ConfigData& d) {
  // Fields are decoded independently, so one bad value does not stop the rest. Keys outside
  // kFields are ignored without a report, and encodeConfig does not write them.
  std::vector<std::string> problems;
  for (const auto& f : kFields) {
    auto it = doc.find(f.key);
    if (it == doc.end() || it->is_null()) continue;  // null leaves a field as it is
    std::visit([&](auto member) { Decoder{f.key, problems}(d.*member, *it); }, f.member);
  }
  return problems;
}

// Writes all three parts even when empty; the ordered object keeps them in this sequence.
ordered_json recordJSON(const RendererRecord& r) {
  ordered_json o = ordered_json::object();
  o["directory"] = r.directory;
  o["sha256"] = r.sha256;
  o["choice"] = r.choice;
  return o;
}

// Leaves a key out only where its row allows it: an unlimited speed_limit of 0 disappears from the
// file, while an empty account is written as an empty text.
struct Encoder {
  ordered_json& doc;
  const Field& f;

  void operator()(const std::string& v) {
    if (!(f.omitEmpty && v.empty())) doc[f.key] = v;
  }
  void operator()(bool v) { doc[f.key] = v; }
  void operator()(int v) { doc[f.key] = v; }
  void operator()(double v) {
    if (!(f.omitEmpty && v == 0)) doc[f.key] = v;
  }
  void operator()(const std::vector<std::string>& v) {
    if (!(f.omitEmpty && v.empty())) doc[f.key] = v;
  }
  void operator()(const std::optional<RendererRecord>& v) {
    if (v) doc[f.key] = recordJSON(*v);
  }
  void operator()(const std::map<std::string, std::string>& v) {
    if (f.omitEmpty && v.empty()) return;
    ordered_json o = ordered_json::object();
    for (const auto& [name, value] : v) o[name] = value;  // std::map: ascending byte order
    doc[f.key] = std::move(o);
  }
};

// Writes the password field exactly as it stands in d, so the caller must have put the sealed text
// there first; encodeForDisk does that.
std::string encodeConfig(const ConfigData& d) {
  ordered_json doc = ordered_json::object();
  for (const auto& f : kFields)
    std::visit([&](auto member) { Encoder{doc, f}(d.*member); }, f.member);
  return dumpJSON(doc, 2);
}

// ---- loading -----------------------------------------------------------------------------

std::string realmURL(std::string_view path) {
  // The path must begin with a slash, since none is added after the host.
  return std::string("https://") + build::kRealmHost + std::string(path);
}

bool isRetired(std::string_view host) {
  return equalFold(host, build::kRetiredHost) || equalFold(host, build::kRetiredAddr);
}

// Addresses on the retired private network move to the public defaults.
void migrateOffTailnet(ConfigData& d) {
  for (auto [field, fallback] : {std::pair{&ConfigData::manifestUrl, defaultManifestURL()},
                                 std::pair{&ConfigData::addonManifestUrl, defaultAddonManifestURL()},
                                 std::pair{&ConfigData::packIndexUrl, defaultPackIndexURL()}}) {
    std::string value = trimSpace(d.*field);
    // Blank addresses are not migrated; filling empty ones is left to applyDefaults.
    if (value.empty()) continue;
    auto url = parseUrl(value);
    auto def = parseUrl(fallback);
    if (!url || url->host.empty() || !def) continue;
    // Both the host and the path must match. A retired host with /downloads/manifest.json as
    // manifest address moves to the default, but the same host with a path of the player's own is
    // left alone.
    if (isRetired(url->host) && url->path == def->path) {
      logf("realm moved: {} -> {}", value, fallback);
      d.*field = fallback;
    }
  }
  // The realm list is a bare host rather than a URL, so the whole trimmed value is compared.
  if (isRetired(trimSpace(d.realmlist))) {
    logf("realm moved: realmlist {} -> {}", d.realmlist, build::kRealmHost);
    d.realmlist = build::kRealmHost;
  }
}

void applyDefaults(ConfigData& d, const fs::path& clientDir) {
  // Only a truly empty field is filled. Callers that trim, such as orDefault, deal with values
  // made of spaces.
  auto fill = [](std::string& field, const std::string& value) {
    if (field.empty()) field = value;
  };
  fill(d.manifestUrl, defaultManifestURL());
  fill(d.installDir, clientDir.string());
  fill(d.realmlist, build::kRealmHost);
  fill(d.addonManifestUrl, defaultAddonManifestURL());
  fill(d.crashUrl, defaultCrashURL());
  fill(d.pushUrl, defaultPushURL());
  fill(d.packIndexUrl, defaultPackIndexURL());
  // Zero and negative counts mean unset and get the default, while counts above the maximum are
  // cut to the maximum. The connections below follow the same rule.
  if (d.parallel <= 0) d.parallel = Limits::kDefaultParallel;
  // More workers than the settings page allows only come from a damaged or hand-edited file.
  if (d.parallel > Limits::kMaxParallel) d.parallel = Limits::kMaxParallel;
  if (d.connections <= 0) d.connections = Limits::kDefaultConnections;
  if (d.connections > Limits::kMaxConnections) d.connections = Limits::kMaxConnections;
  // A limit the page could not have set is no limit.
  if (!SpeedLimit::valid(d.speedLimit)) {
    logf("the download speed limit {} MB/s is out of range — downloads are not limited", d.speedLimit);
    d.speedLimit = 0;
  }
}

// Keeps what could not be read, so that the next save does not silently destroy it.
void keepUnreadable(const fs::path& path, const std::string* bytes) {
  fs::path aside = path;
  aside += ".unreadable";
  bool kept = false;
  // With the bytes in hand a copy is written and the original stays until the next save replaces
  // it. Without them the file could not be read at all, so the file itself is renamed. The copy
  // gets mode 0600 because it may hold a password.
  if (bytes) {
    kept = bool(writeFileAtomic(aside, *bytes, 0600));
  } else {
    std::error_code ec;
    fs::rename(path, aside, ec);
    kept = !ec;
  }
  if (kept) logf("the unreadable settings file was kept as {}", aside.string());
}

// Reads and decodes the file into d; logs what could not be taken.
void readConfigFile(const fs::path& path, ConfigData& d) {
  auto bytes = readFile(path, kConfigFileLimit);
  if (!bytes) {
    // No file is the normal first start: d keeps its initial values and nothing is logged or set
    // aside.
    if (bytes.error().isNotFound()) return;
    logf("launcher.json is unreadable ({}) — starting from defaults", bytes.error().text());
    return keepUnreadable(path, nullptr);
  }
  auto doc = parseJSON(*bytes);
  std::vector<std::string> problems;
  if (!doc) problems.push_back(doc.error().text());
  else if (!doc->is_object()) problems.push_back("the document is " + kindOf(*doc) + ", not an object");
  else problems = decodeConfig(*doc, d);
  // A single bad field is enough to keep a copy, because the next save writes another value in its
  // place. Fields that did decode stay in d.
  if (problems.empty()) return;
  std::string why = problems[0];
  for (size_t i = 1; i < problems.size(); ++i) why += "; " + problems[i];
  logf("launcher.json is unreadable ({}) — starting from defaults", why);
  keepUnreadable(path, &*bytes);
}

// The order matters. Migration and defaults work on plain data before any Config exists; the path
// and data are then installed, and openSavedPassword comes last because it works on the installed
// data and may ask the keyring.
std::unique_ptr<Config> loadConfigFile(const fs::path& path, SealedPassword sealed) {
  ConfigData d;
  readConfigFile(path, d);
  migrateOffTailnet(d);
  applyDefaults(d, defaultClientDir());
  // A password in a file that says not to save it is dropped here, before it can be used or
  // written back.
  if (!d.savePassword) d.password.clear();
  auto cfg = std::make_unique<Config>();
  cfg->setPath(path);
  cfg->replaceData(std::move(d));
  cfg->openSavedPassword(sealed);
  return cfg;
}

}  // namespace

// ---- defaults ----------------------------------------------------------------------------

std::string defaultManifestURL() { return realmURL("/downloads/manifest.json"); }
std::string defaultAddonManifestURL() { return realmURL("/addons/manifest.json"); }
std::string defaultCrashURL() { return realmURL("/crash"); }
std::string defaultPackIndexURL() { return realmURL("/downloads/packs/index.json"); }
std::string defaultPushURL() {
  return std::string("https://") + build::kPushHost + "/launcher,launcher-dev/sse";
}

// ---- location ----------------------------------------------------------------------------

fs::path configPath(const fs::path& exeDir, const Result<fs::path>& userStateDir) {
  fs::path legacy = exeDir / "launcher.json";
  // Without a usable per-user folder, here or when creating it fails below, the settings stay
  // beside the executable.
  if (!userStateDir) return legacy;
  fs::path dir = *userStateDir / "Korval";
  fs::path path = dir / "launcher.json";
  std::error_code ec;
  // Once the per-user file exists it wins, and a file beside the executable is no longer looked
  // at. This is what makes the move happen once.
  if (fs::exists(path, ec)) return path;
  fs::create_directories(dir, ec);
  if (ec) return legacy;
  auto bytes = readFile(legacy, kConfigFileLimit);
  // Nothing to move: the new path is returned although no file is there yet, and the first save
  // creates it.
  if (!bytes) return path;
  if (!writeFileAtomic(path, *bytes, 0600)) return path;
  (void)protectFile(path);
  // The old file is renamed only after the new one is written, so an interruption between the two
  // still leaves the settings on disk. A failed rename is ignored, since the next start returns at
  // the check above.
  fs::path migrated = legacy;
  migrated += ".migrated";
  fs::rename(legacy, migrated, ec);
  logf("settings moved to {} so they follow you rather than the exe", path.string());
  return path;
}

fs::path configPath() { return configPath(exeDir(), userStateDir()); }

std::unique_ptr<Config> loadConfig(SealedPassword sealed) { return loadConfigFile(configPath(), sealed); }

std::unique_ptr<Config> loadConfigFrom(const fs::path& path, SealedPassword sealed) {
  return loadConfigFile(path, sealed);
}

// ---- password on disk --------------------------------------------------------------------
//
// The password is written only while save_password is true, and then only sealed
// (secret_store.h). Reading: a sealed value is opened; one that cannot be opened now is kept
// as it is and written back unchanged, so a keyring that is away for one run does not cost
// the saved password; any other value is a plain password from an older launcher, sealed at
// the next save. Writing: without a keyring the password stays out of the file (and in
// memory for this run). A run that signs in to nothing keeps a sealed value as it is, unopened.

void Config::openSavedPassword(SealedPassword sealed) {
  std::lock_guard lock(mu_);
  // Only a sealed value needs work. A plain one stays in d_.password and is sealed by the next
  // save.
  if (!d_.savePassword || d_.password.empty() || !looksProtected(d_.password)) return;
  if (sealed == SealedPassword::Keep) {
    // Moved out of d_.password so that currentPassword() cannot hand sealed text to a sign-in;
    // encodeForDisk writes it back from keptSealed_.
    keptSealed_ = std::move(d_.password);
    d_.password.clear();
    return;
  }
  auto plain = unprotectSecret(d_.password);
  if (!plain) {
    logf("the saved password cannot be unlocked ({}) — enter it again to sign in",
         plain.error().text());
    keptSealed_ = std::move(d_.password);
    d_.password.clear();
    return;
  }
  // Lock order is mu_ first, then sealMu_, as in passwordKeeping(). Code holding sealMu_ must not
  // take mu_, or the two could deadlock.
  std::lock_guard sealLock(sealMu_);
  // Fills the cache, so a save with this password reuses the sealed text from the file without
  // asking the keyring. The sealed text is copied before d_.password is overwritten with the plain
  // one.
  sealedPlain_ = *plain;
  sealedText_ = d_.password;
  d_.password = std::move(*plain);
}

std::string Config::sealedForDisk(const std::string& plain) const {
  // Must come before the cache test: sealedPlain_ starts empty, so an empty password would
  // otherwise count as a hit.
  if (plain.empty()) return {};
  std::lock_guard lock(sealMu_);
  if (plain == sealedPlain_) return sealedText_;
  auto sealed = protectSecret(plain);
  if (!sealed) {
    if (sealFailedFor_ != plain)
      logf("no keyring available ({}) — the password is kept for this run only",
           sealed.error().text());
    // Remembers the password that could not be sealed, which keeps repeated saves from logging the
    // same failure and lets passwordKeeping() report RunOnly. Sealing is still tried again at each
    // save.
    sealFailedFor_ = plain;
    return {};
  }
  sealFailedFor_.clear();
  sealedPlain_ = plain;
  sealedText_ = *sealed;
  return sealedText_;
}

Config::PasswordKeeping Config::passwordKeeping() const {
  std::lock_guard lock(mu_);
  if (!d_.savePassword || d_.password.empty()) return PasswordKeeping::None;
  std::lock_guard sealLock(sealMu_);
  // Compares with the password whose sealing last failed, so the answer follows the latest save. A
  // successful sealing clears that mark and turns RunOnly into Saved.
  return sealFailedFor_ == d_.password ? PasswordKeeping::RunOnly : PasswordKeeping::Saved;
}

std::string Config::encodeForDisk(const std::string& sealed) const {
  // Works on a copy, so the plain password stays in memory while the file gets the sealed one.
  ConfigData disk = d_;
  // When sealing failed, sealed is empty and the password key is left out of the file. keptSealed_
  // is used only while there is no plain password.
  disk.password = !d_.password.empty() ? sealed : keptSealed_;
  return encodeConfig(disk);
}

Status Config::save() {
  // Repeats until the password that was sealed is still the current one. If A changes to B during
  // sealing, the comparison below fails and the next round seals B. If saving is switched off
  // meanwhile, the password is cleared, differs from A, and the next round matches with an empty
  // one.
  for (;;) {
    std::string plain;
    {
      std::lock_guard lock(mu_);
      plain = d_.savePassword ? d_.password : std::string();
    }
    // Sealing may wait for the keyring, so it happens outside the record's lock.
    std::string sealed = sealedForDisk(plain);
    std::lock_guard lock(mu_);
    // With saving off, both the plain and the kept sealed password go, so neither reaches the
    // file. sessionPass_ is untouched and still serves this run.
    if (!d_.savePassword) {
      d_.password.clear();
      keptSealed_.clear();
    }
    if (d_.password != plain) continue;  // changed while sealing: seal the new one
    if (path_.empty()) return fail("cannot save settings: no settings file is known");
    // Written while mu_ is held, so two saves cannot overlap and leave older settings on disk.
    // protectFile runs on the temporary file before the rename, so the file is already restricted
    // when it appears under its final name.
    return writeFileAtomic(path_, encodeForDisk(sealed), 0600, protectFile);
  }
}

}  // namespace korval
