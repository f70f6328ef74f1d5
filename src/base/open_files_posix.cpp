// Linux: a file is in use when another process holds a descriptor on it (/proc/<pid>/fd) or has
// it mapped (/proc/<pid>/maps) — wine maps Wow.exe and keeps it open while the game runs.
// Processes whose entries cannot be read (another user's, or gone meanwhile) are skipped.
#include "base/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>


namespace korval {

namespace {

struct Target {
  std::string path;  // canonical
  std::string name;  // last element, to skip most descriptors without a stat
  dev_t dev = 0;
  ino_t ino = 0;
};

struct Scan {
  std::vector<Target> targets;
  std::vector<bool> found;
  size_t remaining = 0;

  void mark(size_t i) {
    if (!found[i]) {
      found[i] = true;
      --remaining;
    }
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isPid(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

void scanDescriptors(const std::string& pid, Scan& scan) {
  std::string dirPath = "/proc/" + pid + "/fd";
  DirHandle dir(::opendir(dirPath.c_str()));
  if (!dir) return;
  char link[4096];
  while (dirent* e = ::readdir(dir.get())) {
    if (!isPid(e->d_name)) continue;
    ssize_t n = ::readlinkat(::dirfd(dir.get()), e->d_name, link, sizeof link - 1);
    if (n <= 0) continue;
    std::string_view target(link, size_t(n));
    for (size_t i = 0; i < scan.targets.size(); ++i) {
      const Target& t = scan.targets[i];
      if (scan.found[i] || target.find(t.name) == std::string_view::npos) continue;
      struct stat st{};
      if (::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) == 0 && st.st_dev == t.dev &&
          st.st_ino == t.ino)
        scan.mark(i);
    }
  }
}

// One line of /proc/<pid>/maps: "start-end perms offset major:minor inode   path".
void matchMapping(std::string_view line, Scan& scan) {
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  int pathAt = 0;
  std::string copy(line);
  if (std::sscanf(copy.c_str(), "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) < 3 ||
      inode == 0)
    return;
  std::string_view path = pathAt > 0 ? line.substr(size_t(pathAt)) : std::string_view();
  for (size_t i = 0; i < scan.targets.size(); ++i) {
    const Target& t = scan.targets[i];
    // The path is what overlay file systems show faithfully; device and inode catch the rest.
    bool samePath = path == t.path;
    bool sameId = inode == t.ino && major == ::major(t.dev) && minor == ::minor(t.dev);
    if (samePath || sameId) scan.mark(i);
  }
}

void scanMappings(const std::string& pid, Scan& scan) {
  std::string mapsPath = "/proc/" + pid + "/maps";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(mapsPath.c_str(), "re"), std::fclose);
  if (!f) return;
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  while (scan.remaining > 0 && (n = ::getline(&buf, &cap, f.get())) > 0) {
    std::string_view line(buf, size_t(n));
    if (line.ends_with('\n')) line.remove_suffix(1);
    matchMapping(line, scan);
  }
  std::free(buf);
}

}  // namespace

std::vector<bool> filesInUse(const std::vector<std::filesystem::path>& files) {
  Scan scan;
  scan.found.assign(files.size(), false);
  for (const auto& file : files) {
    Target t;
    std::error_code ec;
    auto canonical = std::filesystem::canonical(file, ec);
    struct stat st{};
    if (!ec && ::stat(canonical.c_str(), &st) == 0) {
      t.path = canonical.string();
      t.name = canonical.filename().string();
      t.dev = st.st_dev;
      t.ino = st.st_ino;
      ++scan.remaining;
    }
    scan.targets.push_back(std::move(t));
  }
  // Missing files are never found: mark them so the loops skip them.
  for (size_t i = 0; i < scan.targets.size(); ++i)
    if (scan.targets[i].path.empty()) scan.found[i] = true;
  if (scan.remaining == 0) return std::vector<bool>(files.size(), false);

  DirHandle proc(::opendir("/proc"));
  if (!proc) return std::vector<bool>(files.size(), false);
  std::string self = std::to_string(::getpid());
  while (scan.remaining > 0) {
    dirent* e = ::readdir(proc.get());
    if (!e) break;
    if (!isPid(e->d_name) || self == e->d_name) continue;
    scanDescriptors(e->d_name, scan);
    if (scan.remaining > 0) scanMappings(e->d_name, scan);
  }
  std::vector<bool> out(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) out[i] = !scan.targets[i].path.empty() && scan.found[i];
  return out;
}


}  // namespace korval
