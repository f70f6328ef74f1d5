/*
 * Drives the update check against a loopback server and pins which of four published sources
 * settles it: the version document, the checksum, the executable's size, then the releases list,
 * asked in that order until one decides. A test puts its replies first and then calls check(); a
 * path left without a reply answers 404, so that source settles nothing and the next is asked. The
 * recorded request lines show how far the check went. The last tests need no server: they cover
 * the search for a digest in text and the addresses derived from the client manifest's.
 */
#include "updates/update_sources.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.h"

#include "support/fixtures.h"
#include "support/scratch_dir.h"
#include "updates/updates_support.h"

namespace korval {

namespace {

const std::string kVersionDoc = "/downloads/launcher-linux-x86_64.json";
const std::string kChecksum = "/downloads/korval-launcher-linux-x86_64.sha256";
const std::string kExecutable = "/downloads/korval-launcher-linux-x86_64";
const std::string kReleases = "/api/v1/repos/korval/launcher/releases";

// The four sources on a loopback server, and a running launcher in a scratch folder.
class UpdateSourcesTest : public ::testing::Test {
 protected:
  // The server already listens when this runs, because its constructor waits for that, so url()
  // yields the real port. The launcher file must be on disk before check(), since its size and
  // digest are what the published ones are compared with.
  void SetUp() override {
    testkit::writeText(dir / "korval-launcher", running);
    sources = UpdateSources{.versionDocument = web.url(kVersionDoc),
                            .checksum = web.url(kChecksum),
                            .executable = web.url(kExecutable),
                            .releases = web.url(kReleases),
                            .launcher = dir / "korval-launcher",
                            .artefact = kLinuxArtefact};
  }
  UpdateCheck check(std::string_view current = "1.39.1") {
    return checkForUpdateResult(http::Client::status(), current, sources);
  }
  std::string versionDocument(std::string_view version, std::string_view sha256) {
    // The url is a bare file name: resolved beside the document it becomes web.url(kExecutable),
    // which the offer must carry. Doubled braces are fmt's escape for literal ones.
    return fmt::format(R"({{"version": "{}", "url": "korval-launcher-linux-x86_64", "size": 3145728,
                          "sha256": "{}", "notes": "faster patching"}})",
                       version, sha256);
  }

  testkit::ScratchDir dir;
  testkit::WebServer web;
  const std::string running = testkit::elfBuild(2 << 20, 'r');
  // Has to stay below running: members are initialised in declaration order, and this one hashes
  // those bytes.
  const std::string runningDigest = testkit::sha256Hex(running);
  UpdateSources sources;
};

TEST_F(UpdateSourcesTest, VersionDocumentNamingANewerVersionDecides) {
  const std::string sha(64, 'a');
  // The leading "v" and the blanks around the digest are deliberate: the offer must come out with
  // plain "1.40.0" and the bare 64 digits.
  web.put(kVersionDoc, {.body = versionDocument("v1.40.0", " " + sha + " ")});
  UpdateCheck result = check();
  EXPECT_TRUE(result.conclusive);
  EXPECT_EQ(result.info, (UpdateInfo{.version = "1.40.0",
                                     .url = web.url(kExecutable),
                                     .download = web.url(kExecutable),
                                     .size = 3145728,
                                     .sha256 = sha}));
  // One request in all: a version document that decides ends the check before the checksum is
  // fetched.
  EXPECT_EQ(web.requestLines(), std::vector<std::string>{"GET " + kVersionDoc});
  auto headers = web.requests().at(0).headers;
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_EQ(headers["Cache-Control"], "no-cache");
}

TEST_F(UpdateSourcesTest, MalformedVersionDocumentLeavesItToTheChecksum) {
  // 63 digits: the whole document is ignored. The checksum file names the running launcher's
  // digest in upper case, followed by the file name and more than the 4096 bytes read.
  web.put(kVersionDoc, {.body = versionDocument("1.40.0", std::string(63, 'a'))});
  web.put(kChecksum, {.body = toUpperAscii(runningDigest) + "  korval-launcher-linux-x86_64\n" + std::string(5000, ' '),
                      .contentType = "text/plain"});
  UpdateCheck result = check();
  EXPECT_TRUE(result.conclusive);
  // Conclusive without an offer means the digests matched despite the difference in case, so a
  // stored offer may be withdrawn.
  EXPECT_FALSE(result.info.available()) << "up to date";
  EXPECT_EQ(web.requestLines(), (std::vector<std::string>{"GET " + kVersionDoc, "GET " + kChecksum}));
}

TEST_F(UpdateSourcesTest, DifferentPublishedChecksumOffersAnUnnumberedBuild) {
  // Upper case on purpose: the offer must carry the digest in lower case, the form sha256Hex
  // produces. Sixty-four equal digits also differ from the running launcher's digest.
  const std::string published(64, 'B');
  web.put(kVersionDoc, {.body = versionDocument("1.39.1", "")});  // not newer: on to the checksum
  web.put(kChecksum, {.body = published + "\n", .contentType = "text/plain"});
  UpdateCheck result = check();
  EXPECT_TRUE(result.conclusive);
  // A checksum file tells neither version nor size, hence the fixed wording and size 0.
  EXPECT_EQ(result.info, (UpdateInfo{.version = "a newer build",
                                     .url = web.url(kExecutable),
                                     .download = web.url(kExecutable),
                                     .size = 0,
                                     .sha256 = std::string(64, 'b')}));
}

TEST_F(UpdateSourcesTest, WithoutChecksumTheSizeAndThenTheReleasesDecide) {
  // Neither digit run stands as a 64-digit word of its own.
  web.put(kChecksum, {.body = std::string(65, 'c') + " " + std::string(63, 'c') + " x" + std::string(64, 'c'),
                      .contentType = "text/plain"});
  // With no digest found, sizes are compared: both are 2097152 bytes, which proves nothing new, so
  // the check goes on to the releases.
  web.put(kExecutable, {.body = running, .contentType = "application/octet-stream"});  // same size
  web.put(kReleases, {.body = testkit::fixtureText("updates/releases.json")});
  UpdateCheck result = check();
  EXPECT_TRUE(result.conclusive);
  EXPECT_EQ(result.info.version, "1.40.2");
  EXPECT_EQ(result.info.download, web.url("/attachments/3"));
  // The size is asked for with HEAD, so the executable's body is not downloaded just to learn its
  // length.
  EXPECT_EQ(web.requestLines(), (std::vector<std::string>{"GET " + kVersionDoc, "GET " + kChecksum,
                                                          "HEAD " + kExecutable, "GET " + kReleases}));

  // Five bytes more, 2097157 against 2097152, and the size alone decides. The releases reply is
  // still in place and would offer 1.40.2, so the unnumbered build shows that size comes first.
  // The offer has no digest because none was published in a usable form.
  web.put(kExecutable, {.body = running + "grown", .contentType = "application/octet-stream"});
  result = check();
  EXPECT_TRUE(result.conclusive);
  EXPECT_EQ(result.info, (UpdateInfo{.version = "a newer build",
                                     .url = web.url(kExecutable),
                                     .download = web.url(kExecutable),
                                     .size = int64_t(running.size() + 5),
                                     .sha256 = ""}));
}

TEST_F(UpdateSourcesTest, NoAnswerAnywhereIsInconclusive) {
  UpdateCheck result = check();
  EXPECT_FALSE(result.conclusive);
  EXPECT_FALSE(result.info.available());
  // Each of the four sources was asked once; a 404 from one does not stop the check.
  EXPECT_EQ(web.requests().size(), 4u);

  // A releases list with nothing newer does not settle anything either.
  web.put(kReleases, {.body = R"([{"tag_name": "v1.39.1"}])"});
  EXPECT_FALSE(check().conclusive);
}

// "dev" cannot be compared with any published version, so the check ends before the first request.
// The result is still conclusive, unlike the one where nobody answered.
TEST_F(UpdateSourcesTest, ALauncherWithoutVersionNumberAsksNobody) {
  UpdateCheck result = check("dev");
  EXPECT_TRUE(result.conclusive);
  EXPECT_FALSE(result.info.available());
  EXPECT_TRUE(web.requests().empty());
}

TEST(PublishedDigest, SixtyFourDigitsStandingAsAWord) {
  const std::string d(64, 'e');
  EXPECT_EQ(findPublishedDigest(d), d);
  EXPECT_EQ(findPublishedDigest("SHA256 (x) = " + toUpperAscii(d) + "\n"), d);
  // "g" is no hex digit, so the first 64-letter word is passed over and the search goes on to the
  // next.
  EXPECT_EQ(findPublishedDigest(std::string(64, 'g') + " " + d), d);
  // An underscore joins the digits into a longer word, and 65 digits are not cut down to the first
  // 64; both give an empty result.
  EXPECT_EQ(findPublishedDigest("_" + d), "");
  EXPECT_EQ(findPublishedDigest(d + "f"), "");
  EXPECT_EQ(findPublishedDigest(""), "");
}

TEST(PublishedSources, ThisPlatformsNamesOnTheDownloadsEndpoint) {
  const std::string manifest = "https://realm.example/downloads/manifest.json";
  // The artefact selects the file names, and the releases address is passed through unchanged. The
  // Windows version document is plain launcher.json, without a platform in its name.
  auto linux = publishedUpdateSources(manifest, "realm.example", "https://forge/api", "/opt/korval", kLinuxArtefact);
  EXPECT_EQ(linux.versionDocument, "https://realm.example/downloads/launcher-linux-x86_64.json");
  EXPECT_EQ(linux.checksum, "https://realm.example/downloads/korval-launcher-linux-x86_64.sha256");
  EXPECT_EQ(linux.executable, "https://realm.example/downloads/korval-launcher-linux-x86_64");
  EXPECT_EQ(linux.releases, "https://forge/api");
  auto windows = publishedUpdateSources(manifest, "realm.example", "https://forge/api", "C:/Korval", kWindowsArtefact);
  EXPECT_EQ(windows.versionDocument, "https://realm.example/downloads/launcher.json");
  EXPECT_EQ(windows.checksum, "https://realm.example/downloads/KorvalLauncher.exe.sha256");
  EXPECT_EQ(windows.executable, "https://realm.example/downloads/KorvalLauncher.exe");
}

TEST(PublishedSources, BesideTheClientManifestOnlyWhenItIsOnThisMachine) {
  struct Case {
    std::string manifest;
    std::string versionDocument;
  };
  // In the loopback rows only the last path segment is replaced, keeping scheme, port and folder.
  // The first row also loses its outer blanks, its query and its fragment:
  // "/downloads/manifest.json?v=2#x" becomes "/downloads/launcher.json".
  for (const auto& c : std::vector<Case>{
           {" http://127.0.0.1:8080/downloads/manifest.json?v=2#x ", "http://127.0.0.1:8080/downloads/launcher.json"},
           {"https://127.0.0.1/downloads/manifest.json", "https://127.0.0.1/downloads/launcher.json"},
           {"http://[::1]:8080/manifest.json", "http://[::1]:8080/launcher.json"},
           // A manifest elsewhere (even https), names that only look local, and no address at
           // all: the realm host's https endpoint, so a changed setting never decides where the
           // launcher's own code comes from.
           {"https://mirror.example/wow/manifest.json", "https://realm.example/downloads/launcher.json"},
           {"http://mirror.example/downloads/manifest.json", "https://realm.example/downloads/launcher.json"},
           {"http://localhost/downloads/manifest.json", "https://realm.example/downloads/launcher.json"},
           {"http://127.0.0.1.evil.example/manifest.json", "https://realm.example/downloads/launcher.json"},
           {"ftp://127.0.0.1/manifest.json", "https://realm.example/downloads/launcher.json"},
           {"", "https://realm.example/downloads/launcher.json"},
       }) {
    auto sources = publishedUpdateSources(c.manifest, "realm.example", "", "C:/Korval", kWindowsArtefact);
    EXPECT_EQ(sources.versionDocument, c.versionDocument) << c.manifest;
  }
}


}  // namespace
}  // namespace korval
