// A private D-Bus session bus with a fake desktop portal file chooser and notification service
// on it (tests/support/fake_portal.py): what a folder dialog shows and answers, and which
// notifications arrive, without a desktop.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

class FakePortal {
 public:
  // Starts the bus and the portal; null (with the reason in *why) when either cannot start.
  static std::unique_ptr<FakePortal> start(std::string* why);
  // Only a bus, with no portal on it: where the chooser must fall back to another dialog.
  static std::unique_ptr<FakePortal> startBareBus(std::string* why);
  ~FakePortal();

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& busAddress() const { return address_; }
  // How the next chooser answers: response 0 chosen, 1 cancelled, 2 other; after delayMs.
  void answer(int response, const std::vector<std::string>& uris = {}, int delayMs = 0);
  // Every OpenFile call so far ({"parent", "title", "options"}), Close ({"closed"}) and
  // notification ({"notify": {"app_name", "summary", "body"}}).
  std::vector<nlohmann::json> calls() const;

 private:
  FakePortal() = default;
  bool startBus(std::string* why);
  bool startPortal(std::string* why);

  ScratchDir dir_;
  std::string address_;
  pid_t busPid_ = 0;
  std::unique_ptr<BackgroundProgram> portal_;
};

}  // namespace korval::testkit
