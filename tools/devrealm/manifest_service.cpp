// The client manifest at <prefix>/manifest.json: published from --dir when the realm starts
// (or taken from --manifest), and published again on POST /_republish after a test changed
// the folder.
#include <ctime>
#include <memory>
#include <mutex>

#include "base/fs.h"
#include "reply.h"

namespace korval::devrealm {

namespace {

// Shared by the GET and POST handlers; mu guards the body pointer, while the Body behind it is
// const and is replaced whole.
struct Published {
  std::mutex mu;
  std::shared_ptr<const Body> body;
};

Result<std::string> manifestText(const ServeOptions& options) {
  if (!options.manifestFile.empty()) return readFile(options.manifestFile, 256u << 20);
  return publishFolder(options.dir, options.publish);
}

// The text is built before the lock is taken, so requests keep getting the previous manifest
// during a long scan. A failure returns before body is touched, which leaves the previous manifest
// in place.
Status publish(const ServeOptions& options, Published& published) {
  auto text = manifestText(options);
  if (!text) return failWrap("cannot publish the manifest", text.error());
  auto body = memoryBody(std::move(*text), "application/json", std::time(nullptr));
  std::lock_guard lock(published.mu);
  published.body = std::move(body);
  return {};
}

Status startManifest(Realm& realm) {
  auto published = std::make_shared<Published>();
  // Publishing before the routes are registered makes a bad folder fail the start, and means the
  // GET handler finds a body from its first request.
  if (auto st = publish(realm.options(), *published); !st) return st;
  realm.http.Get(regexEscape(realm.options().prefix + "/manifest.json"),
                 [&realm, published](const httplib::Request& req, httplib::Response& res) {
                   std::shared_ptr<const Body> body;
                   {
                     // The lock covers only the pointer copy; that copy keeps this body alive if a
                     // republish swaps in another while it is being served.
                     std::lock_guard lock(published->mu);
                     body = published->body;
                   }
                   serveBody(realm, req, res, body);
                 });
  realm.http.Post("/_republish", [&realm, published](const httplib::Request&, httplib::Response& res) {
    answerControl(res, publish(realm.options(), *published));
  });
  return {};
}

}  // namespace

Service manifestService() {
  return {"manifest", "<prefix>/manifest.json published from --dir; POST /_republish", {}, startManifest};
}

}  // namespace korval::devrealm
