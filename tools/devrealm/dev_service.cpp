// The developer build beside the live client: `serve --dev-dir DIR` publishes DIR as the
// developer manifest <prefix>/manifest-dev.json (base URL "dev/", files below <prefix>/dev/),
// and the renderer catalogue <prefix>/dev-renderers.json beside it with the two variants
// "d3d9" and "on12" (bodies below <prefix>/renderers/<name>/realm.dll).
//
// An empty or missing DIR first receives a sample made from the live folder: every live file
// (hard-linked where possible), the smallest one changed, and two files of the developer build
// alone, "realm.dll" (the manifest's own renderer) and "DevTools/notes.txt". The variant bodies
// are kept in DIR/.renderers (hidden, so not in the manifest). POST /_renderers/republish
// writes new bodies (new checksums and ETags) and publishes the catalogue again. A catalogue
// answering 404 or 410 is a `status` fault on its path; a hostile one is a POST /_documents
// over it (tests/fixtures/renderer/).
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "generator.h"
#include "reply.h"
#include "sync/plan.h"

namespace korval::devrealm {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVariants[] = {"d3d9", "on12"};
constexpr int64_t kVariantSize[] = {96 << 10, 160 << 10};

struct DevBuild {
  fs::path dir;
  std::string prefix;
  std::mutex mu;
  int revision = 0;
  std::shared_ptr<const Body> manifest, catalog;
};

std::string filler(std::string_view label, int64_t size) {
  std::string bytes(size_t(size), '\0');
  std::string head = fmt::format("KORVAL {}\n", label);
  std::copy_n(head.begin(), std::min(head.size(), bytes.size()), bytes.begin());
  if (bytes.size() > head.size())
    fillContent(7, std::string(label), 0, bytes.data() + head.size(), bytes.size() - head.size());
  return bytes;
}

Status linkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("cannot copy " + from.string() + ": " + ec.message());
  return {};
}

// The live files, the smallest of them changed, and the developer build's own files.
Status writeSample(const fs::path& live, const fs::path& dev) {
  auto files = scanFolder(live, {});
  if (!files) return fail(files.error());
  for (const auto& f : *files)
    if (auto st = linkOrCopy(live / f.path, dev / f.path); !st) return st;
  if (!files->empty()) {
    auto smallest = std::min_element(files->begin(), files->end(),
                                     [](const auto& a, const auto& b) { return a.size < b.size; });
    fs::path changed = dev / smallest->path;
    auto text = readFile(changed, 64u << 20);
    if (!text) return fail(text.error());
    std::error_code ec;
    fs::remove(changed, ec);  // a hard link: the live file keeps its bytes
    if (auto st = writeFileAtomic(changed, *text + "\ndeveloper build\n"); !st) return st;
  }
  if (auto st = writeFileAtomic(dev / "realm.dll", filler("realm.dll as published", 64 << 10)); !st) return st;
  fs::create_directories(dev / "DevTools");
  return writeFileAtomic(dev / "DevTools" / "notes.txt", "Korval developer build\n");
}

fs::path variantFile(const DevBuild& b, std::string_view name) { return b.dir / ".renderers" / name / "realm.dll"; }

// New variant bodies (the revision is part of their bytes) and the catalogue that lists them.
Status publishRenderers(DevBuild& b) {
  int revision = 0;
  {
    std::lock_guard lock(b.mu);
    revision = ++b.revision;
  }
  ordered_json variants = ordered_json::object();
  for (size_t i = 0; i < std::size(kVariants); ++i) {
    fs::path file = variantFile(b, kVariants[i]);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string label = fmt::format("renderer {} r{}", kVariants[i], revision);
    if (auto st = writeFileAtomic(file, filler(label, kVariantSize[i])); !st) return st;
    auto sha = hashFile(file);
    if (!sha) return fail(sha.error());
    variants[std::string(kVariants[i])] = {{"url", fmt::format("renderers/{}/realm.dll", kVariants[i])},
                                           {"size", kVariantSize[i]},
                                           {"sha256", *sha}};
  }
  ordered_json doc{{"schema_version", 1}, {"default", "d3d9"}, {"variants", variants}};
  auto body = memoryBody(doc.dump(2) + "\n", "application/json", std::time(nullptr));
  std::lock_guard lock(b.mu);
  b.catalog = std::move(body);
  return {};
}

Status publishManifest(DevBuild& b, PublishOptions options) {
  options.baseUrl = "dev/";
  options.notes = "developer build published by devrealm";
  auto text = publishFolder(b.dir, options);
  if (!text) return failWrap("cannot publish the developer manifest", text.error());
  auto body = memoryBody(std::move(*text), "application/json", std::time(nullptr));
  std::lock_guard lock(b.mu);
  b.manifest = std::move(body);
  return {};
}

void serveDocument(Realm& realm, DevBuild& b, std::shared_ptr<const Body> DevBuild::*which,
                   const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<const Body> body;
  {
    std::lock_guard lock(b.mu);
    body = b.*which;
  }
  serveBody(realm, req, res, body);
}

Status startDev(Realm& realm) {
  auto dirOption = realm.options().args.get("dev-dir");
  if (!dirOption) return {};
  auto b = std::make_shared<DevBuild>();
  b->dir = *dirOption;
  b->prefix = realm.options().prefix;
  if (emptyOrMissing(b->dir))
    if (auto st = writeSample(realm.options().dir, b->dir); !st) return st;
  if (auto st = publishManifest(*b, realm.options().publish); !st) return st;
  if (auto st = publishRenderers(*b); !st) return st;

  realm.http.Get(regexEscape(b->prefix + "/manifest-dev.json"), [&realm, b](const auto& req, auto& res) {
    serveDocument(realm, *b, &DevBuild::manifest, req, res);
  });
  realm.http.Get(regexEscape(b->prefix + "/dev-renderers.json"), [&realm, b](const auto& req, auto& res) {
    serveDocument(realm, *b, &DevBuild::catalog, req, res);
  });
  realm.http.Get(regexEscape(b->prefix + "/renderers/") + "(d3d9|on12)/realm\\.dll",
                 [&realm, b](const httplib::Request& req, httplib::Response& res) {
                   serveFileBelow(realm, b->dir / ".renderers", std::string(req.matches[1]) + "/realm.dll", req, res);
                 });
  realm.http.Get(regexEscape(b->prefix + "/dev/") + "(.+)", [&realm, b](const httplib::Request& req, httplib::Response& res) {
    serveFileBelow(realm, b->dir, req.matches[1], req, res);
  });
  realm.http.Post("/_renderers/republish",
                  [b](const httplib::Request&, httplib::Response& res) { answerControl(res, publishRenderers(*b)); });
  return {};
}

}  // namespace

Service devService() {
  return {"dev", "<prefix>/manifest-dev.json and dev-renderers.json from --dev-dir DIR; POST /_renderers/republish",
          {"dev-dir"}, startDev};
}

}  // namespace korval::devrealm
