#include "server/api/desktop.h"

#include <atomic>
#include <optional>
#include <stop_token>

#include "window/folder_dialog.h"

namespace korval {

namespace {

constexpr std::string_view kNoFolderDialog =
    "No folder dialog can be shown here (no display, no desktop portal) — type the folder's path instead.";

class DesktopApi : public Module {
 public:
  std::string_view area() const override { return "desktop"; }

  std::vector<ModuleRoute> routes() override {
    return {{"/api/pick-folder", [this](const ApiRequest& req, Reply& res) { pickFolder(req, res); }}};
  }

  // A dialog still open when the run ends is closed, so its request lets the server stop.
  void start(TaskGroup& tasks) override {
    stopWithRun_.emplace(tasks.token(), [this] { stop_.request_stop(); });
  }

 private:
  // Blocks its own request (one worker) until the player answers the dialog.
  void pickFolder(const ApiRequest& req, Reply& res) {
    auto body = decodeObject(req, res);
    if (!body) return;
    auto title = body->find("title");
    if (title != body->end() && !title->is_null() && !title->is_string())
      return writeError(res, 400, "bad JSON: title must be a string");
    // One dialog at a time: a second would open behind the first, and answers could cross.
    if (open_.exchange(true)) return writeRefusal(res, "A folder dialog is already open.");
    std::string text = title != body->end() && title->is_string() ? title->get<std::string>() : "";
    std::optional<std::string> path = korval::pickFolderIfShown(text, nullptr, stop_.get_token());
    open_ = false;
    // Said, not swallowed: the player would otherwise press a button that does nothing.
    if (!path) return writeRefusal(res, kNoFolderDialog);
    writeJSON(res, ordered_json{{"ok", true}, {"path", *path}});
  }

  std::atomic<bool> open_{false};
  std::stop_source stop_;
  std::optional<std::stop_callback<std::function<void()>>> stopWithRun_;
};

}  // namespace

std::unique_ptr<Module> makeDesktopApi() { return std::make_unique<DesktopApi>(); }

}  // namespace korval
