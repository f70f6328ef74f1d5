// The realm's add-on bundle: `serve --addons DIR` publishes the Interface/AddOns tree in DIR
// as the live list /addons/manifest.json and the developer list /addons/manifest-dev.json,
// with the files below /addons/files/. Folders named by --addons-required are required, every
// other folder is optional. An empty or missing DIR first receives a sample bundle (a required
// add-on, a library with two add-ons that need it, a pair that need each other, one with a
// space in its folder name, and --addons-count more filler add-ons). POST /_addons/republish
// publishes the folder again after a test changed it (a new ETag when the list changed).
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "reply.h"

namespace korval::devrealm {

namespace {

namespace fs = std::filesystem;

// Serves an add-on folder over HTTP through two JSON lists that are built alike apart from their
// notes text. startAddons prepares the folder, has publish build both lists into a shared Bundle,
// and then registers the routes that read it. bundleOptions works out what is optional from the
// folder names on disk at that moment. The list routes answer from bodies held in memory, so a
// change on disk reaches the lists only through another publish.
const std::string kAddonsPath = "/addons";

struct SampleAddon {
  const char* folder;
  // The last line must name the script that writeAddon creates, which is the folder name plus
  // .lua.
  const char* toc;
};

constexpr SampleAddon kSample[] = {
    {"KorvalCore", "## Interface: 30300\n## Title: Korval Core\n## Notes: The realm's own interface fixes\n"
                   "## X-Category: Interface\nKorvalCore.lua\n"},
    {"LibKorval", "## Interface: 30300\n## Title: LibKorval\n## Notes: Shared code for Korval add-ons\n"
                  "## X-Category: Libraries\nLibKorval.lua\n"},
    {"KorvalMeters", "## Interface: 30300\n## Title: |cff33ff99Korval|r Meters\n## Notes: Damage and healing meters\n"
                     "## X-Category: Combat\n## Dependencies: LibKorval\nKorvalMeters.lua\n"},
    {"KorvalBags", "## Interface: 30300\n## Title: Korval Bags\n## Notes: One bag for everything\n"
                   "## X-Category: Bags\n## Dependencies: LibKorval, KorvalCore\nKorvalBags.lua\n"},
    {"QuestPing", "## Interface: 30300\n## Title: Quest Ping\n## Notes: Marks quest givers on the map\n"
                  "## X-Category: Quests\n## Dependencies: QuestPingData\nQuestPing.lua\n"},
    {"QuestPingData", "## Interface: 30300\n## Title: Quest Ping Data\n## X-Category: Quests\n"
                      "## Dependencies: QuestPing\nQuestPingData.lua\n"},
    {"Auction Helper", "## Interface: 30300\n## Title: Auction Helper\n## Notes: Prices at a glance\n"
                       "## X-Category: Auction\nAuction Helper.lua\n"},
};

// A folder that already exists is no error; its two files are then replaced. The first failure
// ends the work.
Status writeAddon(const fs::path& dir, const std::string& folder, const std::string& toc) {
  fs::path at = dir / "Interface" / "AddOns" / folder;
  std::error_code ec;
  fs::create_directories(at, ec);
  if (ec) return fail("cannot create " + at.string() + ": " + ec.message());
  if (auto st = writeFileAtomic(at / (folder + ".toc"), toc); !st) return st;
  return writeFileAtomic(at / (folder + ".lua"), "-- " + folder + "\nlocal loaded = true\n");
}

Status writeSample(const fs::path& dir, int64_t fillers) {
  for (const auto& a : kSample)
    if (auto st = writeAddon(dir, a.folder, a.toc); !st) return st;
  for (int64_t i = 1; i <= fillers; ++i) {
    // Pads to at least three digits, so 7 gives Filler007 and 1000 gives Filler1000.
    std::string name = fmt::format("Filler{:03}", i);
    std::string toc = fmt::format("## Interface: 30300\n## Title: Filler {}\n## Notes: Filler add-on number {}\n"
                                  "## X-Category: Other\n{}.lua\n", i, i, name);
    if (auto st = writeAddon(dir, name, toc); !st) return st;
  }
  return {};
}

// Route handlers share ownership of it, so it outlives startAddons. dir and required are set
// before the first publish and only read afterwards; mu guards live and dev, which change while
// requests run.
struct Bundle {
  fs::path dir;
  std::vector<std::string> required;
  std::mutex mu;
  std::shared_ptr<const Body> live, dev;
};

// Every folder not required is optional: its path prefix marks its files.
PublishOptions bundleOptions(const Bundle& b, const std::string& notes) {
  PublishOptions o;
  o.version = "addons";
  // Relative to the URL of the list, so files resolve below /addons/files/, where startAddons
  // registers the route for them.
  o.baseUrl = "files/";
  o.notes = notes;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(b.dir / "Interface" / "AddOns", ec)) {
    std::string folder = entry.path().filename().string();
    // The closing slash keeps one prefix from covering another folder: Interface/AddOns/QuestPing/
    // does not match the files of QuestPingData.
    if (std::find(b.required.begin(), b.required.end(), folder) == b.required.end())
      o.optional.push_back("Interface/AddOns/" + folder + "/");
  }
  return o;
}

// Builds both lists before touching the bundle, so a failure in either leaves the previous pair in
// place. The lock is taken only for the swap, so requests do not wait for the folder scan.
Status publish(Bundle& b) {
  auto live = publishFolder(b.dir, bundleOptions(b, "live add-ons"));
  if (!live) return failWrap("cannot publish the add-on bundle", live.error());
  auto dev = publishFolder(b.dir, bundleOptions(b, "developer build add-ons"));
  if (!dev) return failWrap("cannot publish the add-on bundle", dev.error());
  std::lock_guard lock(b.mu);
  b.live = memoryBody(std::move(*live), "application/json", std::time(nullptr));
  b.dev = memoryBody(std::move(*dev), "application/json", std::time(nullptr));
  return {};
}

void serveList(Realm& realm, Bundle& b, bool dev, const httplib::Request& req, httplib::Response& res) {
  // This copy of the pointer keeps the body alive while it is served, even if a republish replaces
  // it meanwhile.
  std::shared_ptr<const Body> body;
  {
    std::lock_guard lock(b.mu);
    body = dev ? b.dev : b.live;
  }
  serveBody(realm, req, res, body);
}

Status startAddons(Realm& realm) {
  auto dirOption = realm.options().args.get("addons");
  if (!dirOption) return {};
  auto b = std::make_shared<Bundle>();
  b->dir = *dirOption;
  b->required = split(realm.options().args.get("addons-required", "KorvalCore"), ',');
  // A folder with content is left as it is, and --addons-count is then not even parsed.
  if (emptyOrMissing(b->dir)) {
    auto fillers = parseCount(realm.options().args.get("addons-count", "0"));
    if (!fillers) return failWrap("--addons-count", fillers.error());
    if (auto st = writeSample(b->dir, *fillers); !st) return st;
  }
  // Has to succeed before the routes exist, so that serveList finds both bodies set.
  if (auto st = publish(*b); !st) return st;
  realm.http.Get(regexEscape(kAddonsPath + "/manifest.json"),
                 [&realm, b](const httplib::Request& req, httplib::Response& res) { serveList(realm, *b, false, req, res); });
  realm.http.Get(regexEscape(kAddonsPath + "/manifest-dev.json"),
                 [&realm, b](const httplib::Request& req, httplib::Response& res) { serveList(realm, *b, true, req, res); });
  realm.http.Get(regexEscape(kAddonsPath + "/files/") + "(.+)",
                 [&realm, b](const httplib::Request& req, httplib::Response& res) { serveFileBelow(realm, b->dir, req.matches[1], req, res); });
  // The folder is scanned again, but the required names stay those given at start.
  realm.http.Post("/_addons/republish",
                  [b](const httplib::Request&, httplib::Response& res) { answerControl(res, publish(*b)); });
  return {};
}

}  // namespace

Service addonService() {
  return {"addons", "/addons/manifest.json and manifest-dev.json from --addons DIR; POST /_addons/republish",
          {"addons", "addons-required", "addons-count"}, startAddons};
}

}  // namespace korval::devrealm
