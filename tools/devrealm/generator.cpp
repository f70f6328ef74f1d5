/*
 * Plans a fake client as a list of paths and sizes, then writes each file with computed content.
 * generateClient takes the list from layoutClient and passes every entry to writeFile, which fills
 * a buffer through fillContent and writes it out. fillContent rebuilds whole 64 KiB blocks and
 * copies the wanted part, so a slice has the same bytes however it is asked for. Nothing is kept
 * between calls, and changing a constant or the order of steps in the generators changes the
 * content of existing seeds.
 */
#include "generator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/text.h"

namespace korval::devrealm {

namespace {

// Archives share what is left after the small files, by these weights; the first one also
// takes the rounding remainder, so common.MPQ passes 1 GiB once the client is about 2.6 GiB.
struct Archive {
  const char* path;
  double weight;
};
// The weights add up to 1. With a larger sum the remainder in layoutClient would turn negative and
// be taken off the first archive.
constexpr Archive kArchives[] = {
    {"Data/common.MPQ", 0.40},
    {"Data/lichking.MPQ", 0.15},
    {"Data/expansion.MPQ", 0.12},
    {"Data/common-2.MPQ", 0.08},
    {"Data/patch.MPQ", 0.07},
    {"Data/patch-2.MPQ", 0.04},
    {"Data/patch-3.MPQ", 0.03},
    {"Data/enUS/locale-enUS.MPQ", 0.05},
    {"Data/enUS/expansion-locale-enUS.MPQ", 0.02},
    {"Data/enUS/lichking-locale-enUS.MPQ", 0.02},
    {"Data/enUS/patch-enUS.MPQ", 0.015},
    {"Data/enUS/patch-enUS-2.MPQ", 0.005},
};

// Small text documents of the locale folder, with their natural sizes.
struct TextFile {
  const char* path;
  int64_t size;
};
constexpr TextFile kTextFiles[] = {
    {"Data/enUS/eula.txt", 12 * 1024},
    {"Data/enUS/tos.txt", 9 * 1024},
    {"Data/enUS/Credits.html", 20 * 1024},
    {"Data/enUS/connection-help.html", 3 * 1024},
};

constexpr const char* kExecutable = "Wow.exe";
constexpr int64_t kExecutableMax = 7'704'216;  // the real client's size
// At this size each text file still gets 16 bytes, the executable 20 and the smallest archive 4,
// so no file is empty.
constexpr int64_t kMinimumSize = 1024;

// Advances the caller's state, so repeated calls on one variable give a sequence.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Reading the characters as unsigned keeps bytes above 0x7f from being sign-extended into the
  // hash.
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Content is a function of (seed, path, 64 KiB block index), so any slice can be produced
// without the bytes before it.
constexpr int64_t kBlock = 64 * 1024;

bool isText(const std::string& path) {
  return endsWith(path, ".txt") || endsWith(path, ".html");
}

void fillBinaryBlock(uint64_t seed, uint64_t pathHash, int64_t block, uint64_t* words, size_t n) {
  // The block number is multiplied by a large odd constant so that neighbouring blocks start from
  // widely different seeds.
  uint64_t sm = seed ^ pathHash ^ (uint64_t(block) * 0xd1b54a32d192ed03ull);
  // A braced list is evaluated from left to right, so the four calls fill the state in a fixed
  // order.
  uint64_t s[4] = {splitmix64(sm), splitmix64(sm), splitmix64(sm), splitmix64(sm)};
  for (size_t i = 0; i < n; ++i) {  // xoshiro256**
    uint64_t result = std::rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    words[i] = result;
  }
}

void fillTextBlock(uint64_t seed, uint64_t pathHash, int64_t block, char* out, size_t n) {
  static constexpr const char* kWords[] = {"realm", "korval", "client", "archive", "patch",
                                           "player", "server", "locale", "terms", "the",
                                           "of", "and", "agreement", "service", "data"};
  uint64_t sm = seed ^ pathHash ^ (uint64_t(block) * 0xd1b54a32d192ed03ull);
  size_t i = 0, column = 0;
  // The last word is cut where the block ends, since the next block starts afresh from its own
  // seed.
  while (i < n) {
    const char* w = kWords[splitmix64(sm) % std::size(kWords)];
    for (const char* c = w; *c && i < n; ++c, ++column) out[i++] = *c;
    // The line breaks after the first word that passes column 72, so full lines inside a block are
    // 73 to 82 characters long.
    if (i < n) out[i++] = column > 72 ? '\n' : ' ';
    column = column > 72 ? 0 : column + 1;
  }
}

Status writeFile(const std::filesystem::path& target, uint64_t seed, const std::string& path,
                 int64_t size) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return fail(Error::fromErrno("cannot create " + target.parent_path().string(), ec.value()));
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error::fromErrno("cannot create " + target.string(), errno));
  // A multiple of kBlock (64 blocks), so each fillContent call starts on a block boundary and no
  // block is computed twice.
  constexpr size_t kChunk = 4u << 20;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (int64_t offset = 0; offset < size;) {
    size_t n = size_t(std::min<int64_t>(kChunk, size - offset));
    fillContent(seed, path, offset, buffer.get(), n);
    // write may take fewer bytes than offered, so the rest is sent again from where it stopped.
    for (size_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buffer.get() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        // Saved first because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail(Error::fromErrno("cannot write " + target.string(), err));
      }
      done += size_t(w);
    }
    offset += int64_t(n);
  }
  // close can be the first call to report a failed write, so its result counts too.
  if (::close(fd) != 0) return fail(Error::fromErrno("cannot write " + target.string(), errno));
  return {};
}

}  // namespace

void fillContent(uint64_t seed, const std::string& path, int64_t offset, char* data, size_t len) {
  uint64_t pathHash = fnv1a(path);
  bool text = isText(path);
  std::unique_ptr<uint64_t[]> block(new uint64_t[kBlock / 8]);
  while (len > 0) {
    // With offset 100000 and len 50000 the first pass uses block 1 from byte 34464 and copies
    // 31072 bytes; the second uses block 2 from byte 0 and copies the remaining 18928.
    int64_t index = offset / kBlock, within = offset % kBlock;
    size_t n = size_t(std::min<int64_t>(kBlock - within, int64_t(len)));
    if (text)
      fillTextBlock(seed, pathHash, index, reinterpret_cast<char*>(block.get()), kBlock);
    else
      fillBinaryBlock(seed, pathHash, index, block.get(), kBlock / 8);
    std::memcpy(data, reinterpret_cast<char*>(block.get()) + within, n);
    data += n;
    len -= n;
    offset += int64_t(n);
  }
}

Result<std::vector<GeneratedFile>> layoutClient(const GenerateOptions& options) {
  if (options.size < kMinimumSize)
    return fail(fmt::format("a client needs at least {} bytes", kMinimumSize));
  std::vector<GeneratedFile> files;
  int64_t left = options.size;
  if (options.flatFiles > 0) {
    if (options.flatFiles > options.size) return fail("more files than bytes");
    int64_t each = options.size / options.flatFiles;
    for (int64_t i = 0; i < options.flatFiles; ++i) {
      // The last file takes the remainder: 10 bytes in 3 files become 3, 3 and 4.
      int64_t size = i + 1 == options.flatFiles ? left : each;
      files.push_back({fmt::format("Data/files/file-{:04}.bin", i + 1), size});
      left -= size;
    }
    return files;
  }
  for (const auto& t : kTextFiles) {
    // The cap holds the four documents to a sixteenth of the client. Credits.html reaches its
    // natural 20 KiB at a total of 1.25 MiB.
    int64_t size = std::min(t.size, options.size / 64);
    files.push_back({t.path, size});
    left -= size;
  }
  int64_t exe = std::clamp<int64_t>(options.size / 50, 1, kExecutableMax);
  files.push_back({kExecutable, exe});
  left -= exe;
  // Fixed before the loop, so every weight applies to the same amount while left shrinks.
  int64_t archives = left;
  std::vector<GeneratedFile> archiveFiles;
  for (const auto& a : kArchives) {
    int64_t size = int64_t(double(archives) * a.weight);
    archiveFiles.push_back({a.path, size});
    left -= size;
  }
  // Rounding down leaves a few bytes over. This must come before the sort, while the first entry
  // is still common.MPQ.
  archiveFiles.front().size += left;
  files.insert(files.end(), archiveFiles.begin(), archiveFiles.end());
  std::sort(files.begin(), files.end(),
            [](const GeneratedFile& a, const GeneratedFile& b) { return a.path < b.path; });
  return files;
}

Result<std::vector<GeneratedFile>> generateClient(const GenerateOptions& options) {
  auto files = layoutClient(options);
  if (!files) return files;
  // Stops at the first failure; files already written stay on disk.
  for (const auto& f : *files)
    if (auto st = writeFile(options.out / f.path, options.seed, f.path, f.size); !st)
      return std::unexpected(st.error());
  return files;
}

}  // namespace korval::devrealm
