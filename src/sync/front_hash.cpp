#include "sync/front_hash.h"

#include <algorithm>

#include "base/thread_priority.h"

namespace korval {

namespace {

// The reader wakes for at least this much new data (or the end), and reads at most a block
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
  front->reader_ = std::thread([f = front.get()] { f->readLoop(); });
  front->hasher_ = std::thread([f = front.get()] { f->hashLoop(); });
  return front;
}

FrontHash::FrontHash(PartFile file, Sha256Stream hash, int64_t size)
    : file_(std::move(file)), hash_(std::move(hash)), size_(size) {
  for (auto& b : blocks_) b.data.resize(size_t(std::clamp<int64_t>(size_, 1, kBlockBytes)));
}

FrontHash::~FrontHash() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (reader_.joinable()) reader_.join();
  if (hasher_.joinable()) hasher_.join();
}

void FrontHash::moveTo(int64_t front) {
  std::lock_guard lock(mu_);
  if (front < reading_) spoiled_ = true;
  front_ = std::clamp<int64_t>(front, 0, size_);
  if (spoiled_ || readable()) cv_.notify_all();
}

bool FrontHash::readable() const {
  return front_ - read_ >= kWakeBytes || (front_ == size_ && read_ < size_);
}

bool FrontHash::over() const { return stop_ || spoiled_; }

std::optional<std::string> FrontHash::digest() {
  std::unique_lock lock(mu_);
  if (front_ < size_) stop_ = true;  // the rest will not come
  cv_.notify_all();
  cv_.wait(lock, [&] { return hashDone_; });
  if (spoiled_ || hashed_ != size_) return std::nullopt;
  return hash_.finish();
}

// Reading and hashing run on two threads, one block apart, so that the copy out of the page
// cache and the hashing share the processors.
void FrontHash::readLoop() {
  lowerThreadPriority();
  std::unique_lock lock(mu_);
  for (size_t next = 0;; next ^= 1) {
    Block& block = blocks_[next];
    cv_.wait(lock, [&] { return over() || read_ == size_ || (!block.full && readable()); });
    if (over() || read_ == size_) break;
    int64_t n = std::min<int64_t>(front_ - read_, kBlockBytes);
    reading_ = read_ + n;
    lock.unlock();
    bool ok = readFully(file_, block.data.data(), size_t(n));
    lock.lock();
    if (!ok) spoiled_ = true;
    if (spoiled_) break;
    block.len = n;
    block.full = true;
    read_ += n;
    cv_.notify_all();
  }
  cv_.notify_all();
}

void FrontHash::hashLoop() {
  lowerThreadPriority();
  std::unique_lock lock(mu_);
  for (size_t next = 0;; next ^= 1) {
    Block& block = blocks_[next];
    cv_.wait(lock, [&] { return over() || hashed_ == size_ || block.full; });
    if (over() || hashed_ == size_) break;
    lock.unlock();
    hash_.update(block.data.data(), size_t(block.len));
    lock.lock();
    hashed_ += block.len;
    block.full = false;
    cv_.notify_all();
  }
  hashDone_ = true;
  cv_.notify_all();
}

}  // namespace korval
