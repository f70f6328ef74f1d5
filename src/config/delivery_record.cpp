#include "config/delivery_record.h"

#include <algorithm>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"

namespace korval {

namespace {

constexpr int64_t kRecordVersion = 1;
constexpr size_t kRecordLimit = 256u << 20;

std::string comparedForm(std::string_view path) {
  std::string key = toLower(path);
  std::ranges::replace(key, '\\', '/');
  return key;
}

std::string folderKey(const std::string& clientDir) {
  return pathText(absoluteClean(fs::path(trimSpace(clientDir))));
}

// A JSON string literal of text.
void appendQuoted(std::string& out, const std::string& text) {
  out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Opens the object member name: the separator before it (nothing before the first member, so
// the next one's is set here), the quoted name and the opening brace.
void openMember(std::string& out, const char*& separator, const char* next, const std::string& name) {
  out += separator;
  separator = next;
  appendQuoted(out, name);
  out += ": {";
}

// The record's text, written straight from the maps: a document tree of a large client's
// record would hold several times the memory of the text itself. Keys in the order a
// document's object would have them, so the text is the same as before.
std::string encodeRecord(const std::map<std::string, std::map<std::string, std::map<std::string, DeliveredFile>>>& folders,
                         int64_t version) {
  // Room for every line up front: a text that grows by doubling holds up to twice its size.
  size_t length = 64;
  for (const auto& [dir, sources] : folders)
    for (const auto& [source, files] : sources) {
      length += dir.size() + source.size() + 32;
      for (const auto& [key, file] : files) length += file.path.size() + file.sha256.size() + 96;
    }
  std::string out;
  out.reserve(length);
  out += "{\n  \"folders\": {";
  const char* dirSep = "\n    ";
  for (const auto& [dir, sources] : folders) {
    std::vector<const std::pair<const std::string, std::map<std::string, DeliveredFile>>*> kept;
    for (const auto& source : sources)
      if (!source.second.empty()) kept.push_back(&source);
    if (kept.empty()) continue;
    openMember(out, dirSep, ",\n    ", dir);
    const char* sourceSep = "\n      ";
    for (const auto* source : kept) {
      openMember(out, sourceSep, ",\n      ", source->first);
      std::vector<const DeliveredFile*> files;
      files.reserve(source->second.size());
      for (const auto& [key, file] : source->second) files.push_back(&file);
      std::ranges::sort(files, {}, &DeliveredFile::path);
      const char* fileSep = "\n        ";
      for (const DeliveredFile* f : files) {
        openMember(out, fileSep, ",\n        ", f->path);
        out += "\n          \"sha256\": ";
        appendQuoted(out, f->sha256);
        out += ",\n          \"size\": " + std::to_string(f->size) + "\n        }";
      }
      out += "\n      }";
    }
    out += "\n    }";
  }
  out += std::string(dirSep[0] == ',' ? "\n  " : "") + "},\n  \"version\": " + std::to_string(version) + "\n}";
  return out;
}

std::optional<DeliveredFile> decodeFile(const std::string& path, const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto size = jsonInt(v, "size");
  auto sha = jsonString(v, "sha256");
  if (!size || !sha || *size < 0) return std::nullopt;
  return DeliveredFile{path, *size, toLower(*sha)};
}

}  // namespace

std::string deliveredByAddon(std::string_view folder) { return "addon:" + std::string(folder); }
std::string deliveredByPack(std::string_view id) { return "pack:" + std::string(id); }

fs::path deliveryRecordPath(const fs::path& configFile) {
  return configFile.parent_path() / "delivered.json";
}

DeliveryRecord::DeliveryRecord(fs::path file) : file_(std::move(file)) {}

void DeliveryRecord::setFile(fs::path file) {
  std::lock_guard lock(mu_);
  file_ = std::move(file);
  loaded_ = false;
  folders_.clear();
  dirty_ = false;
}

namespace {

// The files of a record's text, decoded as the parser reaches each one and left out of the
// document: the tree of a large client's record would take several times its text. What is
// left of the document (the version, the shape of the folders) is checked before the files
// are taken.
class RecordReader {
 public:
  using Folders = std::map<std::string, std::map<std::string, std::map<std::string, DeliveredFile>>>;

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    if (depth < 1 || depth > kFileDepth) return true;
    if (event == Event::key) keys_[depth] = parsed.get<std::string>();
    if (event == Event::object_start || event == Event::array_start) objects_[depth] = event == Event::object_start;
    if (depth != kFileDepth || event != Event::object_end) return true;
    // A file: folders -> client folder -> source -> path, every level an object.
    if (keys_[1] == "folders" && objects_[1] && objects_[2] && objects_[3])
      if (auto f = decodeFile(keys_[4], parsed))
        folders_[keys_[2]][keys_[3]][comparedForm(keys_[4])] = std::move(*f);
    return false;
  }

  Folders& folders() { return folders_; }

 private:
  static constexpr int kFileDepth = 4;
  std::string keys_[kFileDepth + 1];
  bool objects_[kFileDepth + 1] = {};
  Folders folders_;
};

}  // namespace

// A record that cannot be read proves nothing: the launcher then treats every file as the
// player's until it delivers them again, which only ever leaves files in place.
void DeliveryRecord::loadOnce() const {
  if (loaded_) return;
  loaded_ = true;
  if (file_.empty()) return;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file_, ec))) return;
  auto bytes = readFile(file_, kRecordLimit);
  RecordReader reader;
  std::optional<json> doc;
  if (bytes) try {
      doc = json::parse(*bytes, std::ref(reader));
    } catch (const std::exception&) {
      doc.reset();
    }
  if (!doc || !doc->is_object() || jsonInt(*doc, "version") != kRecordVersion ||
      !doc->contains("folders") || !(*doc)["folders"].is_object()) {
    logf("the record of delivered files ({}) cannot be read — files it listed are left in place as the player's",
         pathText(file_));
    return;
  }
  folders_ = std::move(reader.folders());
}

void DeliveryRecord::preload() const {
  std::lock_guard lock(mu_);
  loadOnce();
}

const DeliveryRecord::Folder* DeliveryRecord::folder(const std::string& clientDir) const {
  loadOnce();
  auto it = folders_.find(folderKey(clientDir));
  return it == folders_.end() ? nullptr : &it->second;
}

void DeliveryRecord::add(const std::string& clientDir, const std::string& source, DeliveredFile file) {
  std::lock_guard lock(mu_);
  loadOnce();
  std::string key = comparedForm(file.path);
  Folder& f = folders_[folderKey(clientDir)];
  for (auto& [other, files] : f)
    if (other != source) files.erase(key);
  std::erase_if(f, [](const auto& s) { return s.second.empty(); });
  file.sha256 = toLower(file.sha256);
  f[source][key] = std::move(file);
  dirty_ = true;
}

void DeliveryRecord::forget(const std::string& clientDir, const std::string& path) {
  std::lock_guard lock(mu_);
  loadOnce();
  auto it = folders_.find(folderKey(clientDir));
  if (it == folders_.end()) return;
  for (auto& [source, files] : it->second) dirty_ = files.erase(comparedForm(path)) > 0 || dirty_;
  std::erase_if(it->second, [](const auto& s) { return s.second.empty(); });
}

void DeliveryRecord::forgetSource(const std::string& clientDir, const std::string& source) {
  std::lock_guard lock(mu_);
  loadOnce();
  auto it = folders_.find(folderKey(clientDir));
  if (it != folders_.end()) dirty_ = it->second.erase(source) > 0 || dirty_;
}

std::optional<DeliveredEntry> DeliveryRecord::find(const std::string& clientDir, const std::string& path) const {
  std::lock_guard lock(mu_);
  const Folder* f = folder(clientDir);
  if (!f) return std::nullopt;
  std::string key = comparedForm(path);
  for (const auto& [source, files] : *f)
    if (auto it = files.find(key); it != files.end()) return DeliveredEntry{source, it->second};
  return std::nullopt;
}

void DeliveryRecord::adopt(const std::string& clientDir, std::vector<DeliveredEntry> hashed) {
  if (hashed.empty()) return;
  std::lock_guard lock(mu_);
  loadOnce();
  Folder& folder = folders_[folderKey(clientDir)];
  for (DeliveredEntry& e : hashed) {
    std::string key = comparedForm(e.file.path);
    e.file.sha256 = toLower(e.file.sha256);
    bool listed = std::ranges::any_of(folder, [&](const auto& source) { return source.second.contains(key); });
    if (listed) continue;
    folder[e.source][key] = std::move(e.file);
    dirty_ = true;
  }
}

std::vector<DeliveredFile> DeliveryRecord::filesOf(const std::string& clientDir, const std::string& source) const {
  std::lock_guard lock(mu_);
  std::vector<DeliveredFile> out;
  const Folder* f = folder(clientDir);
  if (!f) return out;
  if (auto it = f->find(source); it != f->end())
    for (const auto& [key, file] : it->second) out.push_back(file);
  return out;
}

bool DeliveryRecord::hasSource(const std::string& clientDir, const std::string& source) const {
  std::lock_guard lock(mu_);
  const Folder* f = folder(clientDir);
  return f && f->contains(source);
}

Status DeliveryRecord::save() {
  std::lock_guard lock(mu_);
  if (!dirty_ || file_.empty()) return {};
  if (auto st = writeFileAtomic(file_, encodeRecord(folders_, kRecordVersion), 0600); !st)
    return failWrap("cannot save the record of delivered files", st.error());
  dirty_ = false;
  return {};
}

}  // namespace korval
