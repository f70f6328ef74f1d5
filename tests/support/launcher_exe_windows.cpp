/*
 * Starts the launcher with its state below a test's folder, learns its port from the lock file and
 * then acts as its page: the token is taken from the served HTML and sent back in a header with
 * API calls. up() has to succeed before post() or state(), since it creates the client they
 * dereference.
 */
#include "support/launcher_exe.h"

#include <windows.h>

#include <httplib.h>

#include <regex>

#include "base/process.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

LauncherExe::LauncherExe(const fs::path& localAppData) : lockFile_(localAppData / "Korval" / "launcher.lock") {
  fs::create_directories(localAppData / "Korval");
  auto pid = startProcess({(fs::path(KORVAL_BINARY_DIR) / "korval-launcher.exe").string(), "-no-browser", "-port", "0"},
                          {.extraEnv = {{"LOCALAPPDATA", localAppData.string()}}});
  if (pid) pid_ = *pid;
}

LauncherExe::~LauncherExe() {
  // After a failed start pid_ is still 0, for which OpenProcess gives no handle, so nothing is
  // ended.
  if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid_))) {
    ::TerminateProcess(h, 1);
    ::WaitForSingleObject(h, 10000);
    ::CloseHandle(h);
  }
}

bool LauncherExe::up() {
  return eventually([&] {
    json lock = json::parse(readText(lockFile_), nullptr, false);
    // The pid must match, or a lock file left in the folder by an earlier launcher would supply an
    // outdated port.
    if (!lock.is_object() || lock.value("pid", 0) != pid_ || !lock.contains("port")) return false;
    port_ = lock["port"].get<int>();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(60s);
    auto page = client_->Get("/");
    std::smatch m;
    if (!page || !std::regex_search(page->body, m, std::regex(R"re(name="korval-token" content="([0-9a-f]{64})")re")))
      return false;
    token_ = m[1];
    return true;
  }, 60s);
}

json LauncherExe::post(const std::string& path, const json& body) {
  auto res = client_->Post(path, {{"X-Korval-Token", token_}}, body.dump(), "application/json");
  // No answer gives null and a body that is not JSON a discarded value; neither case throws.
  return res ? json::parse(res->body, nullptr, false) : json();
}

json LauncherExe::state() {
  auto res = client_->Get("/api/state", {{"X-Korval-Token", token_}});
  return res ? json::parse(res->body, nullptr, false) : json();
}

json launcherLockRecord(const fs::path& localAppData) {
  json record = json::parse(readText(localAppData / "Korval" / "launcher.lock"), nullptr, false);
  return record.is_object() ? record : json::object();
}

}  // namespace korval::testkit
