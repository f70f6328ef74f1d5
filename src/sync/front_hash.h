// The SHA-256 of a chunked download taken while it arrives: the pieces are fetched in file
// order, so the part is written without a gap from byte 0 up to a front that moves on behind
// the connections. One thread reads what lies before the front (from the page cache, just
// written) and another hashes it, so the digest is ready soon after the last byte lands, instead of
// the whole part being read back afterwards.
//
// Bytes before the front must not change once hashed: a piece whose credited bytes are taken
// back behind what was already read spoils the digest, and the caller reads the part again.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "sync/partfile.h"
#include "sync/sha256_stream.h"

namespace korval {

class FrontHash {
 public:
  // Starts hashing part (of size bytes) on a thread of its own; it waits for the front.
  static Result<std::unique_ptr<FrontHash>> start(const std::filesystem::path& part, int64_t size);
  ~FrontHash();  // stops the thread, finished or not
  FrontHash(const FrontHash&) = delete;
  FrontHash& operator=(const FrontHash&) = delete;

  // Bytes 0..front-1 are written. A front behind what was already read spoils the digest.
  void moveTo(int64_t front);
  // Waits until every byte is hashed and returns the digest; nullopt when it was spoiled,
  // the part could not be read, or the front never reached the end (the thread stops then).
  std::optional<std::string> digest();

 private:
  struct Block {
    std::vector<char> data;
    int64_t len = 0;
    bool full = false;  // read, not yet hashed
  };

  FrontHash(PartFile file, Sha256Stream hash, int64_t size);
  void readLoop();
  void hashLoop();
  bool readable() const;  // caller holds mu_: a block is worth reading, or the end is reached
  bool over() const;      // caller holds mu_: stopped or spoiled

  PartFile file_;  // read in order from byte 0
  Sha256Stream hash_;
  const int64_t size_;
  std::array<Block, 2> blocks_;  // filled and hashed in turn
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t front_ = 0;
  int64_t read_ = 0;
  int64_t reading_ = 0;  // the end of what was read or is being read
  int64_t hashed_ = 0;
  bool spoiled_ = false;
  bool stop_ = false;
  bool hashDone_ = false;
  std::thread reader_;
  std::thread hasher_;
};

}  // namespace korval
