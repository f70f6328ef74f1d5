/*
 * Starts the launcher as a background program and talks to it through curl. start() finds the port
 * in the launcher's error output, then reads the session token from the served page; post() needs
 * both to reach it as the page would.
 */
#include "support/running_launcher.h"

#include <regex>

#include "support/eventually.h"
#include "support/scratch_dir.h"

namespace korval::testkit {

namespace {

// emplace keeps an existing key, so values passed by the test win over these defaults.
std::map<std::string, std::string> launcherEnv(const std::filesystem::path& dir,
                                               std::map<std::string, std::string> env) {
  env.emplace("LOCALAPPDATA", (dir / "state").string());
  env.emplace("DISPLAY", "");
  env.emplace("WAYLAND_DISPLAY", "");
  return env;
}

}  // namespace

RunningLauncher::RunningLauncher(const std::filesystem::path& errFile, const std::map<std::string, std::string>& env)
    : errFile_(errFile),
      program_({std::string(KORVAL_BINARY_DIR) + "/korval-launcher", "-no-browser", "-port", "0"}, errFile.string(),
               env) {}

std::unique_ptr<RunningLauncher> RunningLauncher::start(const std::filesystem::path& dir,
                                                        const std::map<std::string, std::string>& env,
                                                        std::string* why) {
  std::filesystem::create_directories(dir / "state" / "Korval");
  std::unique_ptr<RunningLauncher> run(new RunningLauncher(dir / "launcher.err", launcherEnv(dir, env)));
  // Port 0 was requested, so the log line is the only source of the real port. The whole log is
  // read again on each try.
  bool up = eventually([&] {
    std::smatch m;
    std::string log = run->log();
    if (!std::regex_search(log, m, std::regex(R"(launcher UI at http://127\.0\.0\.1:(\d+)/)"))) return false;
    run->port_ = std::stoi(m[1]);
    return true;
  });
  if (up) {
    ProgramRun page = runProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(run->port_) + "/"});
    std::smatch m;
    if (std::regex_search(page.out, m, std::regex(R"re(name="korval-token" content="([0-9a-f]{64})")re")))
      run->token_ = m[1];
  }
  // An empty token covers both failures: no address in the log, or a page without a token. why
  // must not be null here.
  if (run->token_.empty()) {
    *why = "the launcher did not come up:\n" + run->log();
    return nullptr;
  }
  return run;
}

std::string RunningLauncher::log() const { return readText(errFile_); }

Reply RunningLauncher::post(const std::string& path, const std::string& body, bool withToken) const {
  std::vector<std::string> argv{"curl", "-s", "-w", "\n%{http_code}", "-X", "POST", "-H",
                                "Content-Type: application/json", "--data-binary", body};
  if (withToken) argv.insert(argv.end(), {"-H", "X-Korval-Token: " + token_});
  argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
  ProgramRun run = runProgram(argv);
  Reply reply;
  // curl's -w option appends a newline and the status code, so the last newline separates them
  // even if the body has its own: "a\nb\n200" gives body "a\nb" and status 200. Output without a
  // newline leaves the default Reply with status 0.
  auto cut = run.out.rfind('\n');
  if (cut == std::string::npos) return reply;
  reply.body = run.out.substr(0, cut);
  reply.status = std::atoi(run.out.c_str() + cut + 1);
  return reply;
}

}  // namespace korval::testkit
