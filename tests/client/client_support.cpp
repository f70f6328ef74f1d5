#include "client/client_support.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/log.h"

namespace korval::testing {

ClientFixture::ClientFixture(std::vector<std::string> locales, bool installed)
    : dir(scratch.path() / "WoW"), cfg(std::make_unique<Config>()) {
  fs::create_directories(dir);
  for (const auto& l : locales) fs::create_directories(dir / "Data" / l);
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

std::string fixture(std::string_view name) {
  return readText(fs::path(KORVAL_SOURCE_DIR) / "tests" / "fixtures" / name);
}

namespace {
std::string messageOf(const std::string& entry) {
  // "HH:MM:SS  message"
  return entry.size() > 10 ? entry.substr(10) : entry;
}
}  // namespace

// A unique line in the log marks the place: the log is bounded and lines repeat, so counts
// and contents alone cannot.
LogMarker::LogMarker() {
  static std::atomic<int> counter{0};
  mark_ = "test mark " + std::to_string(++counter);
  logf("{}", mark_);
}

std::vector<std::string> LogMarker::since() const {
  std::vector<std::string> now = logSnapshot();
  size_t start = now.size();
  for (size_t i = now.size(); i-- > 0;)
    if (messageOf(now[i]) == mark_) {
      start = i + 1;
      break;
    }
  std::vector<std::string> out;
  for (size_t i = start; i < now.size(); ++i) out.push_back(messageOf(now[i]));
  return out;
}

bool LogMarker::waitFor(std::string_view text, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (const auto& m : since())
      if (m.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace korval::testing
