/*
 * Runs a private dbus-daemon with a Python portal on it, and talks to the portal through files in
 * one scratch folder: answer.json carries the next reply in, calls.jsonl brings the recorded calls
 * out, and portal.log shows when it is ready. The bus has to be up first, because the portal gets
 * its address through the environment. The daemon is known only by its process id, while the
 * portal is held as a BackgroundProgram.
 */
#include "support/fake_portal.h"

#include <signal.h>

#include <sstream>

#include "support/eventually.h"

namespace korval::testkit {

namespace {

// Nothing is activated on demand: a bus without the fake has no portal at all.
constexpr const char* kBusConfig = R"(<busconfig>
  <type>session</type>
  <listen>unix:dir=%DIR%</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

std::unique_ptr<FakePortal> FakePortal::start(std::string* why) {
  auto portal = startBareBus(why);
  if (!portal || !portal->startPortal(why)) return nullptr;
  return portal;
}

std::unique_ptr<FakePortal> FakePortal::startBareBus(std::string* why) {
  std::unique_ptr<FakePortal> portal(new FakePortal());
  if (!portal->startBus(why)) return nullptr;
  return portal;
}

FakePortal::~FakePortal() {
  // The portal goes first, while its bus still exists. A busPid_ of 0 means that no bus started;
  // kill with 0 would signal the test's own process group.
  portal_.reset();
  if (busPid_ > 0) ::kill(busPid_, SIGTERM);
}

bool FakePortal::startBus(std::string* why) {
  std::string config = kBusConfig;
  config.replace(config.find("%DIR%"), 5, dir_.path().string());
  writeText(dir_ / "bus.conf", config);
  // With --fork the started program returns once the daemon is in the background, leaving the
  // address on the first line of output and the process id on the second.
  ProgramRun run = runProgram({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--fork",
                               "--print-address=1", "--print-pid=1"},
                              {.timeout = std::chrono::seconds(10)});
  std::istringstream out(run.out);
  std::string pid;
  if (run.status != 0 || !std::getline(out, address_) || !std::getline(out, pid) || address_.empty()) {
    *why = "dbus-daemon did not start: " + run.err;
    return false;
  }
  busPid_ = pid_t(std::stol(pid));
  return true;
}

bool FakePortal::startPortal(std::string* why) {
  // Puts an answer in place before the portal starts: until a test sets another one, a chooser
  // counts as cancelled.
  answer(1);
  fs::path log = dir_ / "portal.log";
  portal_ = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{"/usr/bin/python3", std::string(KORVAL_SOURCE_DIR) + "/tests/support/fake_portal.py",
                               (dir_ / "answer.json").string(), (dir_ / "calls.jsonl").string()},
      log.string(), std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", address_}});
  if (eventually([&] { return readText(log).find("ready") != std::string::npos; }, std::chrono::seconds(20)))
    return true;
  *why = "the fake portal did not start: " + readText(log);
  return false;
}

void FakePortal::answer(int response, const std::vector<std::string>& uris, int delayMs) {
  nlohmann::json a{{"response", response}, {"uris", uris}, {"delay_ms", delayMs}};
  writeText(dir_ / "answer.json", a.dump());
}

std::vector<nlohmann::json> FakePortal::calls() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(readText(dir_ / "calls.jsonl"));
  // A line that does not parse becomes a discarded json value instead of throwing, and still takes
  // its place in the result.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

}  // namespace korval::testkit
