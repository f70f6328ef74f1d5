/*
 * Checks how the renderer DLL of the developer channel is settled. The catalogue's address is
 * derived from the manifest's, its reply is parsed and vetted, and rendererManifest then rewrites
 * the DLL's entry in the client manifest from the chosen variant or from a pinned backup. The
 * choice, rollback and pin it reads are the state that afterRendererSwitch computes. Catalogues
 * are parsed from fixtures or set to an error by the test, so nothing is downloaded, and a counter
 * shows whether a catalogue was asked for at all.
 */
#include "content/renderer.h"

#include <gtest/gtest.h>

#include "content/content_support.h"
#include "content/rendererbackup.h"

namespace korval {
namespace {

using testkit::fileEntry;
using testkit::fixtureText;
using testkit::ScratchDir;
using testkit::sha256Hex;
using testkit::writeText;

const std::string kCatalogURL = "https://realm.example/downloads/dev-renderers.json";
// Repeats two hex digits 32 times, which gives the 64 characters of a SHA-256 checksum.
std::string repeated(std::string_view pair) {
  std::string s;
  for (int i = 0; i < 32; ++i) s += pair;
  return s;
}
const std::string kA = repeated("ab");  // the catalogue fixture writes it in upper case
const std::string kB = repeated("cd");

// Parses a fixture as if it had come from kCatalogURL: relative addresses resolve against that
// URL, and its host is the one that downloads must use.
Result<RendererCatalog> catalogFixture(std::string_view name) {
  return parseRendererCatalog(kCatalogURL, fixtureText("content/renderers/" + std::string(name)));
}

TEST(RendererURL, SitsBesideTheDeveloperManifest) {
  // Only the last part of the path is replaced. The query stays, so "?ch=dev" is carried over, and
  // the fragment "#top" is dropped.
  EXPECT_EQ(rendererURL("https://realm.example/downloads/manifest-dev.json?ch=dev#top").value(),
            "https://realm.example/downloads/dev-renderers.json?ch=dev");
  EXPECT_EQ(rendererURL("https://realm.example").value(),
            "https://realm.example/dev-renderers.json");
  EXPECT_FALSE(rendererURL("not a url"));
}

TEST(ParseRendererCatalog, ResolvesEveryVariantOntoThePublicationHost) {
  auto c = catalogFixture("catalog.json");
  ASSERT_TRUE(c) << c.error().text();
  const auto& d3d9 = c->variants.at("d3d9");
  EXPECT_EQ(d3d9.url, "https://realm.example/downloads/builds/d3d9/realm.dll");
  EXPECT_EQ(d3d9.sha256, kA);  // stored lower-cased
  EXPECT_EQ(d3d9.size, 4194304);
  // Only the comparison ignores letter case; the address itself keeps the spelling it was
  // published with.
  EXPECT_EQ(c->variants.at("on12").url,
            "https://REALM.example/r/on12.dll?v=2");  // host case ignored
  EXPECT_EQ(c->variants.at("vk").url, "https://realm.example/other/vk.dll");
  EXPECT_EQ(dumpJSON(ordered_json(c->variants.at("vk")), -1),
            R"({"url":"https://realm.example/other/vk.dll","size":1,"sha256":")" + kB + R"("})");

  // Plain http on the same host is allowed: the checksum comes from the catalogue.
  auto http = parseRendererCatalog("http://realm.example/dev-renderers.json",
                                   fixtureText("content/renderers/catalog.json"));
  ASSERT_TRUE(http) << http.error().text();
  // The relative address takes both scheme and folder from the catalogue's own, so without
  // /downloads/ there it resolves to /builds/d3d9/realm.dll.
  EXPECT_EQ(http->variants.at("d3d9").url, "http://realm.example/builds/d3d9/realm.dll");
}

// One bad entry costs the whole catalogue, even when it is the additional vk and not one of the
// two required variants. The errors tell an unusable address from a usable one on the wrong host,
// and metadata errors name the variant at fault.
TEST(ParseRendererCatalog, RefusesTheWholeCatalogueForOneBadVariant) {
  const std::string host = "renderer download must use its publication host";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"catalog-other-host.json", host},
      {"catalog-lookalike-host.json", host},
      {"catalog-other-port.json", host},
      {"catalog-protocol-relative.json", host},
      {"catalog-ftp.json", host},
      {"catalog-file.json", "invalid renderer URL"},  // no host to compare at all
      {"catalog-extra-elsewhere.json", host},
      {"catalog-userinfo.json", "invalid renderer URL"},
      {"catalog-bad-escape.json", "invalid renderer URL"},
      {"catalog-size-zero.json", "invalid d3d9 renderer metadata"},
      {"catalog-too-big.json", "invalid on12 renderer metadata"},
      {"catalog-short-sha.json", "invalid on12 renderer metadata"},
      {"catalog-not-hex-sha.json", "invalid d3d9 renderer metadata"},
      {"catalog-extra-bad-sha.json", "invalid vk renderer metadata"},
      {"catalog-missing-on12.json", "invalid on12 renderer metadata"},
      {"catalog-schema-2.json", "unsupported renderer metadata"},
      {"catalog-default-on12.json", "unsupported renderer metadata"},
      {"catalog-size-as-text.json", "variants.d3d9.size: expected an integer"},
  };
  for (const auto& [fixture, want] : cases) {
    SCOPED_TRACE(fixture);
    auto c = catalogFixture(fixture);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), want);
  }
  // The wording for malformed JSON is left open here; only the refusal counts.
  EXPECT_FALSE(catalogFixture("catalog-not-json.json"));
}

TEST(RendererCatalogFromReply, TellsUnpublishedFromFailed) {
  // Both statuses mean that nothing is published, a state rendererManifest may tolerate; other
  // failures such as 503 must not be mistaken for it.
  for (long status : {404L, 410L}) {
    auto c = rendererCatalogFromReply(kCatalogURL, status, "");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "DEV renderer builds are not published");
    EXPECT_TRUE(isRendererNotPublished(c.error()));
  }
  auto bad = rendererCatalogFromReply(kCatalogURL, 503, "");
  EXPECT_EQ(bad.error().text(), "renderer metadata returned HTTP 503");
  EXPECT_FALSE(isRendererNotPublished(bad.error()));
  // The same words in a plain Error do not count, so code that passes the error on must keep the
  // original and not rebuild it from its text.
  EXPECT_FALSE(isRendererNotPublished(Error("DEV renderer builds are not published")));
  EXPECT_TRUE(
      rendererCatalogFromReply(kCatalogURL, 200, fixtureText("content/renderers/catalog.json")));
}

// A client manifest with a renderer entry (in another letter case) among other files.
Manifest clientManifest() {
  Manifest m;
  m.version = "dev-9";
  // The tests find the DLL at index 1, so the order matters. It is marked optional so that they
  // can see the flag being cleared.
  m.files = {fileEntry("Wow.exe", 7), fileEntry("REALM.dll", 3, true), fileEntry("Data/x.mpq", 5)};
  // An address unlike any in the catalogue shows whether the entry was replaced or left alone.
  m.files[1].url = "https://realm.example/dev/REALM.dll";
  return m;
}

// Holds what rendererManifest depends on, so a test changes one fact, the choice or the catalogue,
// and resolves again. The catalogue is a Result because some tests need the fetch itself to fail.
struct ManifestFixture {
  ScratchDir scratch;
  RendererFacts facts;
  int fetches = 0;
  Result<RendererCatalog> catalog = fail("not set");

  ManifestFixture() {
    facts.devChannel = true;
    facts.clientDir = (scratch / "client").string();
    facts.backupDir = scratch / "renderer-backups";
    catalog = parseRendererCatalog(kCatalogURL, fixtureText("content/renderers/catalog.json"));
  }
  Result<Manifest> resolve(const Manifest& m) {
    return rendererManifest(m, facts, [this]() {
      // Counted on each call, so tests can prove that a path settles the DLL without asking for
      // the catalogue.
      ++fetches;
      return catalog;
    });
  }
};

TEST(RendererManifest, InstallsTheChosenVariantOnTheDeveloperChannelOnly) {
  ManifestFixture fx;
  // No variant has been chosen yet, and an empty choice means d3d9.
  auto d3d9 = fx.resolve(clientManifest());
  ASSERT_TRUE(d3d9) << d3d9.error().text();
  EXPECT_TRUE(d3d9->rendererManaged);
  const ManifestFile& dll = d3d9->files[1];
  EXPECT_EQ(dll.path, "REALM.dll");
  EXPECT_EQ(dll.url, "https://realm.example/downloads/builds/d3d9/realm.dll");
  EXPECT_EQ(dll.sha256, kA);
  EXPECT_EQ(dll.size, 4194304);
  // The client manifest had the DLL as optional; once the renderer is managed, it is a required
  // file.
  EXPECT_FALSE(dll.optional);
  EXPECT_FALSE(dll.rendererBackup);
  EXPECT_EQ(d3d9->files[0].path, "Wow.exe");
  EXPECT_EQ(d3d9->version, "dev-9");

  fx.facts.choice.devRenderer = "on12";
  EXPECT_EQ(fx.resolve(clientManifest())->files[1].sha256, kB);
  fx.facts.choice.devRenderer = "vk2";
  EXPECT_EQ(fx.resolve(clientManifest()).error().text(), R"(unknown DEV renderer "vk2")");
  // One fetch for each resolve so far, including the one for "vk2", which fails only after the
  // catalogue has been read.
  EXPECT_EQ(fx.fetches, 3);

  fx.facts.devChannel = false;
  auto live = fx.resolve(clientManifest());
  EXPECT_FALSE(live->rendererManaged);
  EXPECT_EQ(live->files[1].url, "https://realm.example/dev/REALM.dll");
  fx.facts.devChannel = true;
  Manifest noDll;
  // A realm.dll under Data/ is not the renderer: the DLL is looked for in the client root only, so
  // this manifest stays unmanaged.
  noDll.files = {fileEntry("Wow.exe"), fileEntry("Data/realm.dll")};
  EXPECT_FALSE(fx.resolve(noDll)->rendererManaged);
  EXPECT_EQ(fx.fetches, 3);  // neither asked for the catalogue
}

TEST(RendererManifest, KeepsThePublishedDllOnlyWhileNothingWasChosen) {
  ManifestFixture fx;
  // With nothing chosen, unpublished builds are no error, and the manifest keeps its own DLL
  // entry.
  fx.catalog = rendererCatalogFromReply(kCatalogURL, 404, "");
  auto plain = fx.resolve(clientManifest());
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->rendererManaged);
  EXPECT_EQ(plain->files[1].url, "https://realm.example/dev/REALM.dll");

  // After an explicit choice the same reply is an error, because quietly installing the published
  // DLL would ignore what was asked for.
  fx.facts.choice.devRenderer = "on12";
  EXPECT_EQ(fx.resolve(clientManifest()).error().text(),
            "cannot resolve DEV renderer: DEV renderer builds are not published");
  fx.facts.choice.devRenderer = "";
  // Any failure other than "not published" stops the resolve even without a choice, so a refused
  // catalogue is not passed over in silence.
  fx.catalog = fail("renderer download must use its publication host");
  EXPECT_EQ(fx.resolve(clientManifest()).error().text(),
            "cannot resolve DEV renderer: renderer download must use its publication host");
}

TEST(RendererManifest, TakesAPinnedDllFromTheBackupFolder) {
  ManifestFixture fx;
  const std::string dll = "the DLL a rollback restored";
  writeText(fx.scratch / "old.dll", dll);
  auto hash = backupRenderer(fx.facts.backupDir, fx.scratch / "old.dll");
  ASSERT_TRUE(hash && !hash->empty());
  // The backup file is named after the lower-case checksum. An upper-case pin must still find it,
  // and the resulting entry must carry the lower-case form.
  std::string upper = *hash;
  for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  fx.facts.choice = {"on12", std::nullopt, RendererRollback{fx.facts.clientDir, upper, "on12"}};

  auto pinned = fx.resolve(clientManifest());
  ASSERT_TRUE(pinned) << pinned.error().text();
  const ManifestFile& f = pinned->files[1];
  EXPECT_TRUE(pinned->rendererManaged);
  EXPECT_TRUE(f.rendererBackup);
  EXPECT_EQ(f.path, "REALM.dll");
  EXPECT_EQ(f.size, int64_t(dll.size()));
  EXPECT_EQ(f.sha256, *hash);
  // The file comes from the backup folder, so there is no address to download from, and the
  // catalogue is not needed either.
  EXPECT_EQ(f.url, "");
  EXPECT_FALSE(f.optional);
  EXPECT_EQ(fx.fetches, 0);

  // A pin of another client folder does not apply.
  fx.facts.choice.pin->directory += "-other";
  // With the pin out of play, the on12 choice is resolved from the catalogue as usual.
  EXPECT_FALSE(fx.resolve(clientManifest())->files[1].rendererBackup);
  fx.facts.choice.pin->directory = fx.facts.clientDir;

  // The content no longer matches the checksum in the file's name. A damaged backup and a missing
  // one give the same error, and neither falls back to the catalogue, which would undo the
  // rollback unasked.
  writeText(fx.facts.backupDir / (*hash + ".dll"), "damaged");
  EXPECT_EQ(fx.resolve(clientManifest()).error().text(),
            "restored renderer backup is unavailable or corrupt");
  std::filesystem::remove(fx.facts.backupDir / (*hash + ".dll"));
  EXPECT_EQ(fx.resolve(clientManifest()).error().text(),
            "restored renderer backup is unavailable or corrupt");
  // The checksum becomes part of a file name, so its form is checked first, and a bad one gets its
  // own error instead of a lookup.
  fx.facts.choice.pin->sha256 = "../../../etc/passwd";
  EXPECT_EQ(fx.resolve(clientManifest()).error().text(), "invalid restored renderer checksum");
}

// The last argument of afterRendererSwitch is the checksum of the DLL being replaced. Each record
// holds the folder, a checksum and the choice that DLL belonged to, where an empty choice stands
// for the default variant.
TEST(AfterRendererSwitch, KeepsOneStepBackAndPinsWhatARollbackRestored) {
  const std::string dir = "C:/Games/WoW-dev";
  const std::string h1 = std::string(64, '1'), h2 = std::string(64, '2');
  RendererChoice start;  // default variant, nothing recorded

  // A variant switch over an existing DLL: the DLL becomes the rollback, no pin.
  RendererChoice on12 = afterRendererSwitch(start, dir, "on12", h1);
  EXPECT_EQ(on12, (RendererChoice{"on12", RendererRollback{dir, h1, ""}, std::nullopt}));

  // Rolling back restores h1 with its choice and pins it; the replaced on12 DLL is the rollback.
  ASSERT_TRUE(rollbackFor(on12, dir));
  // Here h2 is the on12 DLL being replaced. It becomes the new rollback under "on12", while the
  // old rollback, h1 with the empty choice, moves into the pin.
  RendererChoice back = afterRendererSwitch(on12, dir, "rollback", h2);
  EXPECT_EQ(back,
            (RendererChoice{"", RendererRollback{dir, h2, "on12"}, RendererRollback{dir, h1, ""}}));
  // A second rollback swaps back, pinned again.
  RendererChoice again = afterRendererSwitch(back, dir, "rollback", h1);
  EXPECT_EQ(again, (RendererChoice{"on12", RendererRollback{dir, h1, ""},
                                   RendererRollback{dir, h2, "on12"}}));

  // A later variant switch clears the pin; one with no DLL before it records no rollback.
  EXPECT_EQ(afterRendererSwitch(again, dir, "d3d9", ""),
            (RendererChoice{"d3d9", std::nullopt, std::nullopt}));

  EXPECT_EQ(rollbackFor(start, dir).error().text(), "no rollback for this DEV folder");
  // A rollback belongs to one client folder, so another folder finds none although a record
  // exists.
  EXPECT_EQ(rollbackFor(on12, dir + "2").error().text(), "no rollback for this DEV folder");
  RendererChoice badHash = on12;
  badHash.rollback->sha256 = "abc";
  EXPECT_EQ(rollbackFor(badHash, dir).error().text(), "invalid rollback checksum");
}

TEST(RendererChoices, AreTheTwoVariantsAndRollback) {
  for (const char* ok : {"d3d9", "on12", "rollback"}) EXPECT_TRUE(knownRendererChoice(ok)) << ok;
  // The match is exact in letter case and blanks, and neither the empty default nor the
  // catalogue's additional vk can be selected by name.
  for (const char* bad : {"", "D3D9", "vk", "rollback "})
    EXPECT_FALSE(knownRendererChoice(bad)) << bad;
  // The empty choice is reported under the name of the variant it stands for.
  EXPECT_EQ(rendererSelectedNote(""),
            "DEV renderer selected: d3d9; original DLL retained in renderer-backups");
  EXPECT_EQ(rendererSelectedNote("on12"),
            "DEV renderer selected: on12; original DLL retained in renderer-backups");
}

}  // namespace
}  // namespace korval
