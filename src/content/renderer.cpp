/*
 * Resolves which DLL the client manifest's renderer entries should stand for. A catalogue body is
 * decoded, then each variant is checked and normalized in place, so later code can copy its URL,
 * size and checksum straight into a manifest entry. Resolution tries the pinned backup first and
 * asks for the catalogue only when no pin applies. Switching is a pure step from one set of choice
 * fields to the next, in which the replaced DLL becomes the new rollback record.
 */
#include "content/renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "base/url.h"
#include "content/docfields.h"
#include "content/rendererbackup.h"
#include "content/urlref.h"

namespace korval {

namespace {

constexpr std::string_view kCatalogFileName = "dev-renderers.json";
constexpr std::string_view kNotPublished = "DEV renderer builds are not published";
constexpr std::string_view kRequiredVariants[] = {"d3d9", "on12"};

Result<RendererCatalog> decodeCatalog(std::string_view body) {
  auto doc = parseJSON(body);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("top level: expected an object");
  RendererCatalog c;
  if (auto st = readIntMember(*doc, "schema_version", "", c.schema); !st) return fail(st.error());
  if (auto st = readTextMember(*doc, "default", "", c.defaultVariant); !st) return fail(st.error());
  const json* variants = memberFold(*doc, "variants");
  // A catalogue without variants decodes, but parseRendererCatalog then refuses it, because both
  // required names are looked up whether or not they are present.
  if (!variants || variants->is_null()) return c;
  if (!variants->is_object()) return fail("variants: expected an object");
  for (const auto& [name, v] : variants->items()) {
    std::string at = "variants." + name;
    if (!v.is_object()) return fail(at + ": expected an object");
    RendererVariant var;
    for (auto st : {readTextMember(v, "url", at, var.url), readIntMember(v, "size", at, var.size),
                    readTextMember(v, "sha256", at, var.sha256)})
      if (!st) return fail(st.error());
    c.variants[name] = std::move(var);
  }
  return c;
}

// The variant's URL resolved against the catalogue, which must stay on the catalogue's host.
Result<std::string> variantURL(std::string_view ref, std::string_view catalogURL,
                               const Url& catalog) {
  // User information is looked for twice: here in the reference itself, and again after resolving,
  // since a relative reference takes over the catalogue's authority.
  auto parsed = parseUrlReference(ref);
  if (!parsed || parsed->hasUserinfo) return fail("invalid renderer URL");
  auto resolved = resolveReference(catalogURL, ref);
  if (!resolved) return fail("invalid renderer URL");
  // A URL without a host (file:) is no download address at all, whichever local path it names
  // (libcurl reads a drive letter in one on Windows only).
  auto u = parseUrl(*resolved);
  if (!u || u->host.empty()) return fail("invalid renderer URL");
  // Host and port are compared together, ignoring letter case, so another port on the same host is
  // refused too.
  if ((u->scheme != "https" && u->scheme != "http") ||
      !equalFold(u->hostPort(), catalog.hostPort()) || !u->user.empty())
    return fail("renderer download must use its publication host");
  return *resolved;
}

// On success the variant is rewritten in place with its absolute URL and lower-case checksum. A
// missing variant gives the same error as a bad checksum or size, and a size of exactly 67,108,864
// bytes is still accepted.
Status checkVariant(RendererCatalog& c, const std::string& name, std::string_view catalogURL,
                    const Url& catalog) {
  auto it = c.variants.find(name);
  if (it == c.variants.end() || !isSha256Hex(it->second.sha256) || it->second.size < 1 ||
      it->second.size > kRendererMaxSize)
    return fail(fmt::format("invalid {} renderer metadata", name));
  auto url = variantURL(it->second.url, catalogURL, catalog);
  if (!url) return fail(url.error());
  it->second.url = std::move(*url);
  it->second.sha256 = toLower(it->second.sha256);
  return {};
}

// The two published variants first, then any other the catalogue names: every variant can be
// chosen by name, so every one is held to the same rules.
std::vector<std::string> variantsToCheck(const RendererCatalog& c) {
  // The required names go in even when the catalogue lacks them, so that checkVariant fails on the
  // missing one.
  std::vector<std::string> names(std::begin(kRequiredVariants), std::end(kRequiredVariants));
  for (const auto& [name, v] : c.variants)
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

bool isRendererEntry(const ManifestFile& f) { return equalFold(f.path, kRendererFile); }

// A copy marked renderer-managed whose realm.dll entries are replaced by entry (path kept).
Manifest withRenderer(const Manifest& m, const ManifestFile& entry) {
  Manifest out = m;
  out.rendererManaged = true;
  for (auto& f : out.files) {
    if (!isRendererEntry(f)) continue;
    // The whole entry is replaced rather than patched, so no size, checksum or URL of the
    // published DLL survives beside the new one. Only the path keeps the manifest's spelling, for
    // example "Realm.DLL".
    ManifestFile replaced = entry;
    replaced.path = f.path;
    f = std::move(replaced);
  }
  return out;
}

// Dereferences the pin without a test, so the caller must first have found that it applies, as
// rendererManifest does.
Result<Manifest> pinnedManifest(const Manifest& m, const RendererFacts& facts) {
  const RendererRollback& pin = *facts.choice.pin;
  if (!isSha256Hex(pin.sha256)) return fail("invalid restored renderer checksum");
  // The pin holds no size, so the entry's size comes from this check of the backup file.
  auto size = verifyRendererBackup(facts.backupDir, pin.sha256);
  if (!size) return fail("restored renderer backup is unavailable or corrupt");
  ManifestFile entry;
  entry.size = *size;
  entry.sha256 = toLower(pin.sha256);
  entry.rendererBackup = true;
  return withRenderer(m, entry);
}

}  // namespace

void to_json(ordered_json& j, const RendererVariant& v) {
  j = ordered_json{{"url", v.url}, {"size", v.size}, {"sha256", v.sha256}};
}

Result<std::string> rendererURL(std::string_view devManifestURL) {
  auto u = parseUrl(devManifestURL);
  if (!u) return fail(u.error());
  // For "/dev/manifest.json" the last slash is at 4, so the path is cut to its first 5 characters,
  // "/dev/", and becomes "/dev/dev-renderers.json". An empty path ends up as
  // "/dev-renderers.json".
  u->path.resize(u->path.rfind('/') + 1);  // npos + 1: no folder at all
  if (u->path.empty()) u->path.push_back('/');
  u->path += kCatalogFileName;
  u->fragment.clear();
  return u->str();
}

Result<RendererCatalog> parseRendererCatalog(std::string_view catalogURL, std::string_view body) {
  auto c = decodeCatalog(body.substr(0, kRendererCatalogLimit));
  if (!c) return c;
  if (c->schema != 1 || c->defaultVariant != kDefaultRenderer)
    return fail("unsupported renderer metadata");
  auto catalog = parseUrl(catalogURL);
  if (!catalog) return fail(catalog.error());
  // The names are a separate list, so checkVariant can rewrite the variants while the loop runs.
  for (const auto& name : variantsToCheck(*c))
    if (auto st = checkVariant(*c, name, catalogURL, *catalog); !st) return fail(st.error());
  return c;
}

Result<RendererCatalog> rendererCatalogFromReply(std::string_view catalogURL, long status,
                                                 std::string_view body) {
  // Both statuses get the not-found kind together with one fixed message. isRendererNotPublished
  // requires the two, so a not-found error with other text is not taken for an unpublished
  // catalogue.
  if (status == 404 || status == 410)
    return fail(Error(std::string(kNotPublished), Error::Kind::NotFound));
  if (status != 200) return fail(fmt::format("renderer metadata returned HTTP {}", status));
  return parseRendererCatalog(catalogURL, body);
}

bool isRendererNotPublished(const Error& err) {
  return err.isNotFound() && err.message() == kNotPublished;
}

bool rendererRecordApplies(const std::optional<RendererRollback>& record,
                           std::string_view clientDir) {
  return record && record->directory == clientDir;
}

Result<Manifest> rendererManifest(const Manifest& m, const RendererFacts& facts,
                                  const RendererCatalogSource& fetchCatalog) {
  if (!facts.devChannel || std::none_of(m.files.begin(), m.files.end(), isRendererEntry)) return m;
  // Comes before the catalogue is asked for, so a pinned DLL needs no catalogue. A pin whose
  // backup fails its check is an error and does not fall through to a variant.
  if (rendererRecordApplies(facts.choice.pin, facts.clientDir)) return pinnedManifest(m, facts);

  auto catalog = fetchCatalog();
  if (!catalog) {
    // Only an unpublished catalogue is forgiven, and only while no variant was chosen. With "on12"
    // chosen, the same reply is an error, so the choice is not silently dropped.
    if (isRendererNotPublished(catalog.error()) && facts.choice.devRenderer.empty()) return m;
    return failWrap("cannot resolve DEV renderer", catalog.error());
  }
  std::string name =
      facts.choice.devRenderer.empty() ? std::string(kDefaultRenderer) : facts.choice.devRenderer;
  // A chosen name the catalogue lacks fails here instead of falling back to the default.
  auto it = catalog->variants.find(name);
  if (it == catalog->variants.end())
    return fail(fmt::format("unknown DEV renderer {}", quote(name)));
  ManifestFile entry;
  entry.size = it->second.size;
  entry.sha256 = it->second.sha256;
  entry.url = it->second.url;
  return withRenderer(m, entry);
}

// Narrower than rendererManifest, which accepts any variant name the catalogue holds.
bool knownRendererChoice(std::string_view choice) {
  return choice == "d3d9" || choice == "on12" || choice == kRendererRollbackChoice;
}

Result<RendererRollback> rollbackFor(const RendererChoice& current, std::string_view clientDir) {
  if (!rendererRecordApplies(current.rollback, clientDir))
    return fail("no rollback for this DEV folder");
  if (!isSha256Hex(current.rollback->sha256)) return fail("invalid rollback checksum");
  return *current.rollback;
}

// Say the choice is "on12" with a rollback record of DLL A under "d3d9", and "rollback" replaces
// DLL B. The result selects "d3d9", pins A and records B under "on12", so another step back
// returns to B. The folder and checksum of the record are not checked here; rollbackFor does that.
RendererChoice afterRendererSwitch(const RendererChoice& before, std::string_view clientDir,
                                   std::string_view choice, std::string_view replaced) {
  RendererChoice next = before;
  if (choice == kRendererRollbackChoice) {
    // Without a record, the selected variant and the pin stay as they were.
    if (before.rollback) {
      next.devRenderer = before.rollback->choice;
      next.pin = before.rollback;
    }
  } else {
    next.devRenderer = std::string(choice);
    next.pin.reset();
  }
  // With no replaced DLL there is nothing to step back to, so the old record is dropped. Otherwise
  // the new one takes its choice from before, because next.devRenderer has already changed.
  if (replaced.empty())
    next.rollback.reset();
  else
    next.rollback =
        RendererRollback{std::string(clientDir), std::string(replaced), before.devRenderer};
  return next;
}

std::string rendererSelectedNote(std::string_view devRenderer) {
  return fmt::format("DEV renderer selected: {}; original DLL retained in renderer-backups",
                     devRenderer.empty() ? kDefaultRenderer : devRenderer);
}

}  // namespace korval
