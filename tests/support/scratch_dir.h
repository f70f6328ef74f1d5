// A fresh folder in the temporary folder for one test, removed with the object (header-only,
// for any test program).
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korval::testkit {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) throw std::runtime_error("cannot make a scratch folder");
      std::string name = "korval-test-";
      for (int i = 0; i < 8; ++i) name += digits[random() % 36];
      // create_directory is false for a name that exists: another test's, try again.
      if (fs::create_directory(fs::temp_directory_path() / name)) path_ = fs::temp_directory_path() / name;
    }
    // Traversable by others, so a test can act as an unprivileged user inside it.
    fs::permissions(path_, fs::perms(0755));
  }
  ~ScratchDir() {
    std::error_code ec;
    // Undo read-only modes a test may have left, so that removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms(0755), ec);
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Writes a file, creating its folders.
inline void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
}

// The whole file, or "" when it cannot be read.
inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether files here carry POSIX permission bits; Windows keeps access lists instead, checked
// by its own tests.
#if defined(_WIN32)
inline constexpr bool kPosixModes = false;
#else
inline constexpr bool kPosixModes = true;
#endif

inline unsigned modeOf(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return ec ? 0 : unsigned(status.permissions()) & 07777;
}

}  // namespace korval::testkit
