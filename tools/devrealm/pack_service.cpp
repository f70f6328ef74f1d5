// The realm's content packs: `serve --packs DIR` publishes every folder DIR/<id>/ as one pack
// (its files laid out as they go into the client folder: Data/... or a client-root file), with
// the index PREFIX/packs/index.json, each pack's manifest PREFIX/packs/<id>/manifest.json
// (base URL "files/") and its files below PREFIX/packs/<id>/files/. A pack's name and
// description come from DIR/<id>/.pack.json ({"name", "description"}; hidden, so never listed
// as a pack file); the index lists packs by id. An empty or missing DIR first receives a
// sample: "hd-patch" (two patch archives under Data/) and "dxvk" (dxgi.dll and dxvk.conf in the
// client root). POST /_packs/republish publishes DIR again after a test changed it.
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "reply.h"

namespace korval::devrealm {

namespace {

namespace fs = std::filesystem;

const std::string kInfoFile = ".pack.json";

struct SampleFile {
  const char* path;
  size_t size;
};

struct SamplePack {
  const char* id;
  const char* name;
  const char* description;
  std::vector<SampleFile> files;
};

const std::vector<SamplePack>& samplePacks() {
  static const std::vector<SamplePack> packs = {
      {"hd-patch", "Sharper world textures", "Higher-resolution ground and building textures.",
       {{"Data/patch-K.MPQ", 768 << 10}, {"Data/patch-L.MPQ", 256 << 10}}},
      {"dxvk", "DXVK renderer", "Draws the game through Vulkan; smoother on many newer systems.",
       {{"dxgi.dll", 96 << 10}, {"dxvk.conf", 64}}},
  };
  return packs;
}

// Filler bytes that differ per file, so every file has its own checksum.
std::string filler(const std::string& seed, size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2166136261u;
  for (char c : seed) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
  for (auto& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

Status writeSample(const fs::path& dir) {
  for (const auto& pack : samplePacks()) {
    fs::path root = dir / pack.id;
    ordered_json info{{"name", pack.name}, {"description", pack.description}};
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail("cannot create " + root.string() + ": " + ec.message());
    if (auto st = writeFileAtomic(root / kInfoFile, dumpJSON(info, 2)); !st) return st;
    for (const auto& f : pack.files) {
      fs::create_directories((root / f.path).parent_path(), ec);
      if (auto st = writeFileAtomic(root / f.path, filler(f.path, f.size)); !st) return st;
    }
  }
  return {};
}

struct Published {
  std::shared_ptr<const Body> index;
  std::map<std::string, std::shared_ptr<const Body>> manifests;  // id -> manifest
};

struct Packs {
  fs::path dir;
  std::mutex mu;
  Published published;
};

// The pack's name and description; the id and nothing when it has no readable info file.
std::pair<std::string, std::string> packInfo(const fs::path& root, const std::string& id) {
  auto text = readFile(root / kInfoFile, 64 << 10);
  auto info = text ? parseJSON(*text) : Result<json>(fail("no info"));
  if (!info || !info->is_object()) return {id, ""};
  return {info->value("name", id), info->value("description", "")};
}

Result<Published> publishPacks(const fs::path& dir) {
  Published out;
  ordered_json index{{"schema", 1}, {"packs", ordered_json::array()}};
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_directory() && !entry.path().filename().string().starts_with("."))
      ids.push_back(entry.path().filename().string());
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) {
    PublishOptions options;
    options.version = id;
    options.baseUrl = "files/";
    options.notes = "content pack " + id;
    auto files = scanFolder(dir / id, options);
    if (!files) return failWrap("cannot publish pack " + id, files.error());
    int64_t size = 0;
    for (const auto& f : *files) size += f.size;
    auto [name, description] = packInfo(dir / id, id);
    index["packs"].push_back({{"id", id},
                              {"name", name},
                              {"description", description},
                              {"size", size},
                              {"files", files->size()},
                              {"manifest", id + "/manifest.json"}});
    out.manifests[id] = memoryBody(dumpJSON(manifestDocument(*files, options), 2), "application/json", std::time(nullptr));
  }
  out.index = memoryBody(dumpJSON(index, 2), "application/json", std::time(nullptr));
  return out;
}

Status publish(Packs& p) {
  auto published = publishPacks(p.dir);
  if (!published) return fail(published.error());
  std::lock_guard lock(p.mu);
  p.published = std::move(*published);
  return {};
}

void serveIndex(Realm& realm, Packs& p, const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<const Body> body;
  {
    std::lock_guard lock(p.mu);
    body = p.published.index;
  }
  serveBody(realm, req, res, body);
}

void serveManifest(Realm& realm, Packs& p, const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<const Body> body;
  {
    std::lock_guard lock(p.mu);
    auto it = p.published.manifests.find(req.matches[1]);
    if (it != p.published.manifests.end()) body = it->second;
  }
  if (!body) return servePlain(realm, req, res, 404, "not found\n");
  serveBody(realm, req, res, body);
}

Status startPacks(Realm& realm) {
  auto dirOption = realm.options().args.get("packs");
  if (!dirOption) return {};
  auto p = std::make_shared<Packs>();
  p->dir = *dirOption;
  if (emptyOrMissing(p->dir))
    if (auto st = writeSample(p->dir); !st) return st;
  if (auto st = publish(*p); !st) return st;
  const std::string base = regexEscape(realm.options().prefix + "/packs/");
  const std::string id = "([^/.][^/]*)";
  realm.http.Get(base + "index\\.json",
                 [&realm, p](const httplib::Request& req, httplib::Response& res) { serveIndex(realm, *p, req, res); });
  realm.http.Get(base + id + "/manifest\\.json",
                 [&realm, p](const httplib::Request& req, httplib::Response& res) { serveManifest(realm, *p, req, res); });
  realm.http.Get(base + id + "/files/(.+)", [&realm, p](const httplib::Request& req, httplib::Response& res) {
    serveFileBelow(realm, p->dir / std::string(req.matches[1]), req.matches[2], req, res);
  });
  realm.http.Post("/_packs/republish",
                  [p](const httplib::Request&, httplib::Response& res) { answerControl(res, publish(*p)); });
  return {};
}

}  // namespace

Service packService() {
  return {"packs", "<prefix>/packs/index.json, pack manifests and files from --packs DIR; POST /_packs/republish",
          {"packs"}, startPacks};
}

}  // namespace korval::devrealm
