/*
 * Lays out a throwaway client folder on disk, then points an in-memory Config at it. Tests change
 * that config through set(), and the free functions build paths under the same folder.
 */
#include "client/client_support.h"

namespace korval::testkit {

// dir is built from scratch.path(), so scratch must stay declared before dir in the struct.
ClientFixture::ClientFixture(std::vector<std::string> locales, bool installed)
    : dir(scratch.path() / "WoW"), cfg(std::make_unique<Config>()) {
  fs::create_directories(dir);
  for (const auto& l : locales) fs::create_directories(dir / "Data" / l);
  // OutdatedClient's realm publishes Wow.exe with these same two bytes, so other contents would
  // make it count as outdated.
  if (installed) writeText(dir / "Wow.exe", "MZ");
  ConfigData d;
  d.installDir = dir.string();
  d.realmlist = "logon.test";
  d.account = "Player";
  cfg->replaceData(d);
  cfg->setPath(scratch.path() / "launcher.json");
}

void ClientFixture::set(void (*change)(ConfigData&)) {
  cfg->update([&](ConfigData& d) { change(d); });
}

fs::path autoLoginFile(const ClientFixture& c, const char* locale) {
  return c.dir / "Data" / locale / "Interface" / "GlueXML" / "KorvalCredentials.lua";
}

void savePasswordWithPatch(ClientFixture& c, const std::string& password) {
  c.set([](ConfigData& d) { d.savePassword = true; });
  c.cfg->setPassword(password);
  writeText(c.dir / "Data" / "patch-kvAL-4.MPQ", "patch");
}

}  // namespace korval::testkit
