/*
 * Builds the fixtures the crash tests share: client files with chosen ages, ZIP archives read back
 * from memory, and a loopback HTTP server. CrashReceiver serves requests on its own thread, so the
 * recorded uploads and the configured answers are guarded by one mutex, and received() hands out a
 * copy. A test sets the answer, lets the code under test post, then inspects what arrived.
 */
#include "crash/crash_support.h"

#include <zip.h>

#include "support/scratch_dir.h"

namespace korval::testkit {

void writeClientFile(const fs::path& clientDir, std::string_view rel, std::string_view text,
                     std::optional<int> modifiedAt) {
  fs::path path = clientDir / rel;
  writeText(path, text);
  if (modifiedAt) {
    // Being static, the base is taken once per process, so offsets from separate calls compare:
    // 100 is always newer than 50.
    static const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(path, base + std::chrono::seconds(*modifiedAt));
  }
}

std::vector<ZipMember> unzip(std::string_view bytes) {
  std::vector<ZipMember> out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so bytes must outlive the archive handle.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!za) {
    // libzip takes over the source only when the open succeeds; after a failure it is still ours
    // to free.
    if (src) zip_source_free(src);
    zip_error_fini(&error);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0) continue;
    ZipMember m{st.name, std::string(size_t(st.size), '\0'), st.comp_method == ZIP_CM_DEFLATE};
    if (zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0)) {
      zip_int64_t n = zip_fread(f, m.text.data(), m.text.size());
      // A failed read leaves the member listed with empty text.
      m.text.resize(n < 0 ? 0 : size_t(n));
      zip_fclose(f);
    }
    out.push_back(std::move(m));
  }
  zip_discard(za);
  zip_error_fini(&error);
  return out;
}

CrashReceiver::CrashReceiver(std::string token) : token_(std::move(token)) {
  server_.Post("/crash", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Recorded before the token check, so refused uploads show up in received() too.
    ReceivedUpload up{req.get_header_value("X-Korval-Crash-Token"), std::nullopt,
                      req.get_header_value("Content-Type"), req.headers, req.body};
    if (req.has_header("X-Korval-Crash-Note")) up.note = req.get_header_value("X-Korval-Crash-Note");
    received_.push_back(std::move(up));
    if (req.get_header_value("X-Korval-Crash-Token") != token_) {
      res.status = 401;
      res.set_content("bad token", "text/plain");
      return;
    }
    res.status = status_;
    res.set_content(answer_, "text/plain");
  });
  server_.Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    res.status = 307;
    res.set_header("Location", location_);
  });
  // One request per connection: stopping the server then waits for no idle keep-alive.
  server_.set_keep_alive_max_count(1);
  // Binding before the thread starts means port_ is final when url() is first called.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CrashReceiver::~CrashReceiver() {
  server_.stop();
  thread_.join();
}

std::string CrashReceiver::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void CrashReceiver::answerWith(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  answer_ = std::move(body);
}

void CrashReceiver::redirectTo(std::string location) {
  std::lock_guard lock(mu_);
  location_ = std::move(location);
}

std::vector<ReceivedUpload> CrashReceiver::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

}  // namespace korval::testkit
