// The crash area through the launcher's API, as the Log panel uses it.
#include <gtest/gtest.h>

#include "server/server_support.h"
#include "support/log_marker.h"

namespace korval::testkit {
namespace {

// Parsing with exceptions off turns a reply that is not JSON into a discarded value instead of
// throwing here.
json body(const HttpReply& r) { return json::parse(r.body, nullptr, false); }

TEST(CrashApi, SendIsOfferedOnlyWithAnAddressAndAToken) {
  RunningServer plain;
  EXPECT_EQ(body(plain.get("/api/state"))["crash_send_ready"], false);
  RunningServer configured([](ConfigData& d) {
    d.crashUrl = "https://crash.example/crash";
    d.crashToken = "t0ken";
  });
  EXPECT_EQ(body(configured.get("/api/state"))["crash_send_ready"], true);
  // Same token and host as the accepted case, so the http scheme alone makes the answer false.
  RunningServer plainHttp([](ConfigData& d) {
    d.crashUrl = "http://crash.example/crash";
    d.crashToken = "t0ken";
  });
  EXPECT_EQ(body(plainHttp.get("/api/state"))["crash_send_ready"], false);
}

TEST(CrashApi, SaveWritesTheRedactedReportBesideTheSettings) {
  RunningServer srv;
  srv.cfg->setPassword("hunter2secret");
  // The game log quotes the stored password, which gives the redaction something to remove.
  writeText(srv.dir.path() / "client" / "Logs" / "Error.txt", "login failed with hunter2secret\n");
  LogMarker log;
  json saved = body(srv.post("/api/crash/save"));
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  std::string path = saved["path"];
  EXPECT_EQ(std::filesystem::path(path).parent_path(), srv.cfg->path().parent_path());
  std::string report = readText(path);
  // The words around the password must survive: without this check, a report that left out the log
  // would pass the next one too.
  EXPECT_NE(report.find("login failed with"), std::string::npos);
  EXPECT_EQ(report.find("hunter2secret"), std::string::npos);
  EXPECT_TRUE(log.contains("crash report saved to " + path));

  json shown = body(srv.post("/api/crash"));
  EXPECT_EQ(shown["ok"], true);
  // Searching the whole serialized reply catches the password in any field.
  EXPECT_EQ(shown.dump().find("hunter2secret"), std::string::npos);
}

TEST(CrashApi, SendWithoutAnAddressSavesTheReportInstead) {
  RunningServer srv;
  writeText(srv.dir.path() / "client" / "Logs" / "Error.txt", "boom\n");
  json sent = body(srv.post("/api/crash/send", R"({"note": "it crashed"})"));
  EXPECT_EQ(sent["ok"], false);
  // Stops here when the key is absent, since reading it as a string below would throw.
  ASSERT_TRUE(sent.contains("saved")) << sent.dump();
  EXPECT_TRUE(std::filesystem::exists(sent["saved"].get<std::string>()));
}

}  // namespace
}  // namespace korval::testkit
