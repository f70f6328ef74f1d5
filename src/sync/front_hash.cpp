#include "sync/front_hash.h"

#include <algorithm>
#include <vector>

#include "base/thread_priority.h"

namespace korval {

namespace {

// The thread wakes for at least this much new data (or the end), and reads at most a block
// at a time.
constexpr int64_t kWakeBytes = 1ll << 20;
constexpr int64_t kBlockBytes = 1ll << 20;

// len bytes from the file's position; false on an error or an early end.
bool readFully(PartFile& file, char* out, size_t len) {
  while (len > 0) {
    auto got = file.read(out, len);
    if (!got || *got == 0) return false;
    out += *got;
    len -= *got;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<FrontHash>> FrontHash::start(const std::filesystem::path& part, int64_t size) {
  auto file = PartFile::openRead(part.parent_path(), part);  // never through a link
  if (!file) return fail(file.error());
  auto hash = Sha256Stream::start();
  if (!hash) return fail(hash.error());
  std::unique_ptr<FrontHash> front(new FrontHash(std::move(*file), std::move(*hash), size));
  front->thread_ = std::thread([f = front.get()] { f->run(); });
  return front;
}

FrontHash::FrontHash(PartFile file, Sha256Stream hash, int64_t size)
    : file_(std::move(file)), hash_(std::move(hash)), size_(size) {}

FrontHash::~FrontHash() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FrontHash::moveTo(int64_t front) {
  std::lock_guard lock(mu_);
  if (front < reading_) spoiled_ = true;
  front_ = std::clamp<int64_t>(front, 0, size_);
  if (spoiled_ || readable()) cv_.notify_one();
}

bool FrontHash::readable() const {
  return front_ - hashed_ >= kWakeBytes || (front_ == size_ && hashed_ < size_);
}

std::optional<std::string> FrontHash::digest() {
  std::unique_lock lock(mu_);
  if (front_ < size_) stop_ = true;  // the rest will not come
  cv_.notify_all();
  cv_.wait(lock, [&] { return finished_; });
  if (spoiled_ || hashed_ != size_) return std::nullopt;
  return hash_.finish();
}

void FrontHash::run() {
  lowerThreadPriority();
  std::vector<char> buffer(size_t(std::min(kBlockBytes, std::max<int64_t>(size_, 1))));
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stop_ || spoiled_ || hashed_ == size_ || readable(); });
    if (spoiled_ || hashed_ == size_ || (stop_ && !readable())) break;
    int64_t n = std::min<int64_t>(front_ - hashed_, kBlockBytes);
    reading_ = hashed_ + n;
    lock.unlock();
    bool ok = readFully(file_, buffer.data(), size_t(n));
    if (ok) hash_.update(buffer.data(), size_t(n));
    lock.lock();
    if (!ok) spoiled_ = true;
    if (spoiled_) break;
    hashed_ += n;
  }
  finished_ = true;
  cv_.notify_all();
}

}  // namespace korval
