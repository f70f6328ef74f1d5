// Test helpers for the crash reports: a client folder with Logs/ and Errors/, reading a ZIP
// back, and a crash receiver on loopback that records what it was sent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korval::testkit {

namespace fs = std::filesystem;

// Writes Logs/<name> or Errors/<name> (rel is "Logs/x"), optionally with a fixed
// modification time (seconds after an arbitrary fixed moment).
void writeClientFile(const fs::path& clientDir, std::string_view rel, std::string_view text,
                     std::optional<int> modifiedAt = std::nullopt);

struct ZipMember {
  std::string name;
  std::string text;
  bool deflated = false;
  bool operator==(const ZipMember&) const = default;
};
// The members of a ZIP held in memory, in archive order; none when it cannot be opened.
std::vector<ZipMember> unzip(std::string_view bytes);

// One request as the receiver saw it.
struct ReceivedUpload {
  std::string token;
  std::optional<std::string> note;
  std::string contentType;
  httplib::Headers headers;
  std::string body;
};

// POST /crash on 127.0.0.1: answers 401 for a wrong token, else the status set with
// answerWith (200 by default). Other paths: /moved redirects to a second address.
class CrashReceiver {
 public:
  explicit CrashReceiver(std::string token);
  ~CrashReceiver();
  CrashReceiver(const CrashReceiver&) = delete;
  CrashReceiver& operator=(const CrashReceiver&) = delete;

  std::string url(std::string_view path = "/crash") const;
  void answerWith(int status, std::string body = "");
  void redirectTo(std::string location);  // what /moved answers with 307
  std::vector<ReceivedUpload> received() const;

 private:
  std::string token_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  int status_ = 200;
  std::string answer_;
  std::string location_;
  std::vector<ReceivedUpload> received_;
};

}  // namespace korval::testkit
