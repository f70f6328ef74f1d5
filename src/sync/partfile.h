// A file of the client folder as the sync engine touches it: a download being written
// (positional writes for the spans of a chunked download, appends for a single stream) or a
// file being read start to end for its checksum. Errors are the bare system errors (callers
// say what they were doing), except that openWrite names a link it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/beneath.h"
#include "base/error.h"

namespace korval {

class PartFile {
 public:
  enum class Mode {
    Keep,      // write at offsets into what is there
    Truncate,  // start empty
    Append,    // every write goes to the end
  };

  // For writing, created when absent, reached from root without following a link
  // (base/beneath.h): Truncate removes what is there and creates the file anew, Keep and
  // Append open the file itself, never a link under its name. The first form takes the file's
  // own folder as root.
  static Result<PartFile> openWrite(const std::filesystem::path& path, Mode mode);
  static Result<PartFile> openWrite(const std::filesystem::path& root,
                                    const std::filesystem::path& path, Mode mode);
  // For reading start to end, once.
  static Result<PartFile> openRead(const std::filesystem::path& path);
  // The same, reached from root without following a link (a file of another install).
  static Result<PartFile> openRead(const std::filesystem::path& root, const std::filesystem::path& path);
  // The file name of a folder held open, for a run over many files of one folder.
  static Result<PartFile> openWrite(const HeldFolder& dir, const std::string& name, Mode mode);
  static Result<PartFile> openRead(const HeldFolder& dir, const std::string& name);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  Result<int64_t> size() const;
  Status setLength(int64_t size);  // extends with zeros or cuts
  // All of data at offset; safe from several threads at once (no shared file position).
  Status writeAt(int64_t offset, const char* data, size_t len);
  // Whether threads writing one file at once do better taking turns (see SharedPart).
  static bool concurrentWritesTakeTurns();
  Status write(const char* data, size_t len);  // all of data at the file position
  Result<size_t> read(char* buffer, size_t len);  // 0 at the end
  // Writes all of source, read from its start, into this empty file; returns the bytes. The
  // data is shared where the file system can (a clone on btrfs or xfs costs seconds for
  // gigabytes and no second copy on disk), else copied inside the kernel, else through a buffer.
  Result<int64_t> copyFrom(PartFile& source);
  Status close();  // reports what a failed close reports

 private:
  explicit PartFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

}  // namespace korval
