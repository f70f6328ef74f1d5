// What the launcher put into each client folder, by source, so that it deletes or overwrites
// only files it can show it delivered. Kept beside launcher.json as delivered.json and written
// like it (temporary name, flush, rename), so a kill leaves the old record or the new one:
//
//   {"version": 1,
//    "folders": {"/home/p/WoW": {"client":    {"Data/common.MPQ": {"size": 1234, "sha256": "…"}},
//                                "addon:Foo": {"Interface/AddOns/Foo/Foo.toc": {…}},
//                                "pack:hd":   {…},
//                                "renderer":  {"realm.dll": {…}}}}}
//
// Sources: "client" (the client manifest), "addon:<folder>", "pack:<id>", "renderer" (the
// developer renderer). A path belongs to one source at a time: a later delivery under another
// source takes it over. Paths are compared as Windows compares them ("\" as "/", any case), so
// "Data/Patch-3.mpq" and "Data\patch-3.MPQ" are one file. A folder the record does not list
// (an install from before the record) has nothing the launcher can show it delivered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval {

inline constexpr std::string_view kClientSource = "client";
inline constexpr std::string_view kRendererSource = "renderer";
std::string deliveredByAddon(std::string_view folder);  // "addon:<folder>"
std::string deliveredByPack(std::string_view id);       // "pack:<id>"

struct DeliveredFile {
  std::string path;  // as the manifest writes it
  int64_t size = 0;
  std::string sha256;  // lower-case hex
  bool operator==(const DeliveredFile&) const = default;
};

// A delivered file with the source it came from.
struct DeliveredEntry {
  std::string source;
  DeliveredFile file;
};

class DeliveryRecord {
 public:
  // file "" keeps the record in memory only.
  explicit DeliveryRecord(std::filesystem::path file = {});
  DeliveryRecord(const DeliveryRecord&) = delete;
  DeliveryRecord& operator=(const DeliveryRecord&) = delete;

  // Where the record is kept; the next use reads it from there.
  void setFile(std::filesystem::path file);

  void add(const std::string& clientDir, const std::string& source, DeliveredFile file);
  // Drops path from whichever source holds it.
  void forget(const std::string& clientDir, const std::string& path);
  // Drops every path of the source (an add-on folder the player removed).
  void forgetSource(const std::string& clientDir, const std::string& source);
  std::optional<DeliveredEntry> find(const std::string& clientDir, const std::string& path) const;
  // Files just hashed and found to hold their entry's bytes: those the record does not list
  // are added under their source, under one hold of the lock; a listed path is left as it is.
  void adopt(const std::string& clientDir, std::vector<DeliveredEntry> hashed);
  std::vector<DeliveredFile> filesOf(const std::string& clientDir, const std::string& source) const;
  bool hasSource(const std::string& clientDir, const std::string& source) const;

  // Reads the record now, so that a later use does not wait for it (a large client's record
  // takes a while to read, and a sync can read it while the manifest is fetched).
  void preload() const;

  // Writes the record when it changed since the last save.
  Status save();

 private:
  using Files = std::map<std::string, DeliveredFile>;  // compared form -> file
  using Folder = std::map<std::string, Files>;         // source -> files
  void loadOnce() const;                               // mu_ held
  const Folder* folder(const std::string& clientDir) const;  // mu_ held

  mutable std::mutex mu_;
  std::filesystem::path file_;
  mutable bool loaded_ = false;
  mutable std::map<std::string, Folder> folders_;  // folder key -> sources
  bool dirty_ = false;
};

// The record's place beside the configuration file.
std::filesystem::path deliveryRecordPath(const std::filesystem::path& configFile);

}  // namespace korval
