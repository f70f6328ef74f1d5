#include "sync/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "base/http.h"
#include "base/text.h"
#include "base/url.h"
#include "base/client_path.h"
#include "base/ip_address.h"
#include "sync/copywatched.h"

namespace korval {

namespace {

// Decoding errors name the place in the document ("files[3].size") and what was expected.
Error badField(std::string_view where, std::string_view expected) {
  return Error(fmt::format("{}: expected {}", where, expected));
}

// where() names the place; it is asked only for an error.
template <class Where>
Status readString(const json& v, const Where& where, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail(badField(where(), "a string"));
  out = v.get<std::string>();
  return {};
}

Result<ManifestFile> decodeFile(const json& entry, size_t index) {
  // The place is spelled out only for an error: a large manifest has tens of thousands of keys.
  auto at = [&] { return fmt::format("files[{}]", index); };
  if (!entry.is_object()) return fail(badField(at(), "an object"));
  ManifestFile f;
  for (const auto& [key, v] : entry.items()) {
    std::string k = toLower(key);
    auto where = [&] { return at() + "." + k; };
    if (k == "path") {
      if (auto st = readString(v, where, f.path); !st) return fail(st.error());
    } else if (k == "sha256") {
      if (auto st = readString(v, where, f.sha256); !st) return fail(st.error());
    } else if (k == "url") {
      if (auto st = readString(v, where, f.url); !st) return fail(st.error());
    } else if (k == "size") {
      if (v.is_null()) continue;
      if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
        return fail(badField(where(), "a 64-bit integer"));
      if (!v.is_number_integer()) return fail(badField(where(), "an integer"));
      f.size = v.get<int64_t>();
    } else if (k == "optional") {
      if (v.is_null()) continue;
      if (!v.is_boolean()) return fail(badField(where(), "true or false"));
      f.optional = v.get<bool>();
    }
  }
  return f;
}

// The entries of each top-level "files" array, decoded while the document is read and left
// out of its tree: the tree of a 20,000-file manifest would take several times its text.
class FileListReader {
 public:
  using Lists = std::map<std::string, Result<std::vector<ManifestFile>>>;  // by the key as written

  // The parser's callback; false leaves the value out of the tree.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    if (depth == 1) {
      if (event == Event::key) key_ = parsed.get<std::string>();
      if (event == Event::array_start) {
        reading_ = toLower(key_) == "files";
        if (reading_) lists_[key_] = std::vector<ManifestFile>{};  // a repeated key: the last counts
        index_ = 0;
      }
      if (event == Event::array_end) reading_ = false;
      return true;
    }
    // An entry is whole at its end (an object or array) or as a plain value.
    bool whole = event == Event::object_end || event == Event::array_end || event == Event::value;
    if (!reading_ || depth != 2 || !whole) return true;
    auto& list = lists_[key_];
    auto f = decodeFile(parsed, index_++);
    if (list && !f) list = std::unexpected(f.error());
    else if (list) list->push_back(std::move(*f));
    return false;
  }

  Lists& lists() { return lists_; }

 private:
  Lists lists_;
  std::string key_;
  bool reading_ = false;
  size_t index_ = 0;
};

Result<Manifest> decodeDocument(const json& doc, FileListReader::Lists& lists) {
  if (!doc.is_object()) return fail(badField("top level", "an object"));
  Manifest m;
  for (const auto& [key, v] : doc.items()) {
    std::string k = toLower(key);
    auto where = [&] { return k; };
    if (k == "version") {
      if (auto st = readString(v, where, m.version); !st) return fail(st.error());
    } else if (k == "base_url") {
      if (auto st = readString(v, where, m.baseUrl); !st) return fail(st.error());
    } else if (k == "notes") {
      if (auto st = readString(v, where, m.notes); !st) return fail(st.error());
    } else if (k == "files") {
      if (v.is_null()) continue;
      if (!v.is_array()) return fail(badField(k, "an array"));
      auto& list = lists[key];  // its entries, read with the document
      if (!list) return fail(list.error());
      m.files = std::move(*list);
    }
  }
  return m;
}

// One JSON value from the front of text; whatever follows it is ignored. onValue, when set,
// may keep values out of the tree (json's parser callback).
Result<json> parseFirstValue(std::string_view text, const json::parser_callback_t& onValue = nullptr) {
  try {
    json doc;
    auto input = nlohmann::detail::input_adapter(text.begin(), text.end());
    nlohmann::detail::parser<json, decltype(input)>(std::move(input), onValue, true, false).parse(false, doc);
    return doc;
  } catch (const std::exception& e) {
    std::string what = e.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the useful part.
    if (what.starts_with("[json.exception.")) {
      if (auto end = what.find("] "); end != std::string::npos) what = what.substr(end + 2);
    }
    return fail(what);
  }
}

bool isHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Refuses entries that could never be put into place safely or verified: paths that leave
// the client folder, negative sizes, checksums that are not SHA-256 digests, and two entries
// for one file (their downloads would share one ".part"), and sizes whose sum does not fit
// in the 64 bits every byte count of a sync is kept in.
Status requireUsableEntries(const Manifest& m) {
  std::unordered_set<std::string> seen;  // cleaned and lower case: the client's file system ignores case
  seen.reserve(m.files.size());
  int64_t total = 0;
  for (const auto& f : m.files) {
    // A NUL would end the name where the system reads it, and other controls hide in messages.
    if (std::ranges::any_of(f.path, [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; }))
      return fail(fmt::format("manifest refused: the path {} holds a control character", quote(f.path)));
    auto clean = cleanClientRelative(f.path);
    if (!clean) return failWrap("manifest refused", clean.error());
    if (f.size < 0)
      return fail(fmt::format("manifest entry {} has a negative size ({})", quote(f.path), f.size));
    if (__builtin_add_overflow(total, f.size, &total))
      return fail(fmt::format(
          "manifest entry {} takes the total size past {} bytes: the published sizes cannot be right",
          quote(f.path), INT64_MAX));
    if (!isHexDigest(trimSpace(f.sha256)))
      return fail(fmt::format("manifest entry {} has a malformed sha256 {}: expected 64 hexadecimal digits",
                              quote(f.path), quote(f.sha256)));
    if (!seen.insert(toLower(*clean)).second)
      return fail(fmt::format("manifest lists {} twice", quote(f.path)));
  }
  return {};
}

std::string hostWithoutPort(const Url& u) { return u.host; }

}  // namespace

// The base is a url already; the path is a file name that may hold anything a file name can
// ("pull timer.ogg", "#1?.txt", "per%cent.lua"), so it is encoded whole before it joins the
// base. An explicit url is an address as its publisher wrote it: its escapes stay. "\" separates
// folders in a manifest path as "/" does.
std::string ManifestFile::resolveURL(std::string_view base) const {
  if (!url.empty()) return encodeUrlForRequest(url);
  std::string_view b = base;
  while (b.ends_with('/')) b.remove_suffix(1);
  std::string p = replaceAll(path, "\\", "/");
  p.erase(0, p.find_first_not_of('/'));
  return std::string(b) + "/" + encodeFilePathForURL(p);
}

bool isTailnetHost(std::string_view host) { return isTailnetAddr(host); }

bool isTailnetName(std::string_view host) {
  std::string h = toLower(host);
  return h.size() >= 7 && h.ends_with(".ts.net");
}

Status Manifest::resolveBase(std::string_view manifestURL) {
  auto mu = parseUrl(manifestURL);
  if (!mu) return failWrap(fmt::format("cannot parse manifest URL {}", quote(manifestURL)), mu.error());
  std::string base = trimSpace(baseUrl);

  if (base.empty()) {
    auto folder = resolveReference(manifestURL, ".");
    if (!folder) return fail(folder.error());
    baseUrl = *folder;
    return {};
  }

  auto bu = parseUrl(base);
  if (!bu) {
    // Not an absolute url: a reference relative to the manifest (files/, /cdn, ../x).
    auto resolved = resolveReference(manifestURL, base);
    if (!resolved)
      return failWrap(fmt::format("manifest base_url {} is not a usable URL", quote(base)),
                      resolved.error());
    baseUrl = *resolved;
    return {};
  }

  // A manifest fetched from a public address never sends downloads to a tailnet address the
  // player's machine may not reach; one fetched over the tailnet keeps its tailnet base.
  std::string baseHost = hostWithoutPort(*bu), manifestHost = hostWithoutPort(*mu);
  bool rewrite =
      (isTailnetHost(baseHost) && !isTailnetHost(manifestHost)) ||
      (isTailnetName(baseHost) && !isTailnetName(manifestHost) && !isTailnetHost(manifestHost));
  if (rewrite) {
    bu->scheme = mu->scheme;
    bu->host = mu->host;
    bu->port = mu->port;
    bu->user.clear();
    bu->password.clear();
  }
  baseUrl = bu->str();
  return {};
}

Status Manifest::requireChecksums() const {
  size_t missing = 0;
  std::string first;
  for (const auto& f : files) {
    if (!trimSpace(f.sha256).empty()) continue;
    if (missing++ == 0) first = f.path;
  }
  if (missing == 0) return {};
  if (missing == 1)
    return fail(fmt::format(
        "manifest entry {} has no sha256: without a checksum a corrupted or truncated download "
        "cannot be detected, and Repair cannot fix the file. Republish the manifest with a hash "
        "for every entry",
        quote(first)));
  return fail(fmt::format(
      "{} manifest entries have no sha256, starting with {}: without a checksum a corrupted or "
      "truncated download cannot be detected, and Repair cannot fix those files. Republish the "
      "manifest with a hash for every entry",
      missing, quote(first)));
}

Result<Manifest> decodeManifest(std::string_view body) {
  FileListReader files;
  auto doc = parseFirstValue(body, std::ref(files));
  if (!doc) return failWrap("manifest is not valid JSON", doc.error());
  auto m = decodeDocument(*doc, files.lists());
  if (!m) return failWrap("manifest is not valid JSON", m.error());
  if (m->files.empty()) return fail("manifest lists no files");
  if (auto st = m->requireChecksums(); !st) return fail(st.error());
  if (auto st = requireUsableEntries(*m); !st) return fail(st.error());
  return m;
}

Result<Manifest> fetchManifest(const std::string& address) {
  // A configured address may hold bytes a request cannot carry as they are (a space).
  const std::string url = encodeUrlForRequest(address);
  if (auto u = parseUrl(url); !u) return fail(u.error());

  http::Request request;
  request.url = url;
  request.headers = {{"Cache-Control", "no-cache"}};

  // The body is read up to the limit and cut there: an oversized document then fails as
  // truncated JSON instead of filling memory.
  std::string body;
  long status = 0;
  bool full = false;
  auto onHead = [&](const http::Response& head) -> Status {
    status = head.status;
    if (status != 200) return fail(http::statusError("update server returned", status));
    return {};
  };
  auto write = [&](const char* data, size_t len) -> Status {
    size_t room = kManifestBodyLimit - body.size();
    body.append(data, std::min(len, room));
    if (len > room) {
      full = true;
      return fail("manifest body limit reached");
    }
    return {};
  };
  auto st = copyWatched(http::Client::download(), request, Watch{}, onHead, write, {});
  if (status != 0 && status != 200) return fail(http::statusError("update server returned", status));
  if (!st && !full) return failWrap("cannot reach the update server", st.error());

  // What follows the document is ignored, so a document that ends before the limit is read
  // even when more came; one cut by the limit says so instead of reading as broken JSON.
  auto m = decodeManifest(body);
  if (!m && full && !parseFirstValue(body))
    return fail(fmt::format("manifest is larger than the {} MiB limit ({} bytes) the launcher reads",
                            kManifestBodyLimit >> 20, kManifestBodyLimit));
  if (!m) return m;
  if (auto rb = m->resolveBase(url); !rb) return fail(rb.error());
  return m;
}

ordered_json manifestToJSON(const Manifest& m) {
  ordered_json doc;
  doc["version"] = m.version;
  doc["base_url"] = m.baseUrl;
  doc["notes"] = m.notes;
  ordered_json files = ordered_json::array();
  for (const auto& f : m.files) {
    ordered_json e;
    e["path"] = f.path;
    e["size"] = f.size;
    e["sha256"] = f.sha256;
    if (!f.url.empty()) e["url"] = f.url;
    if (f.optional) e["optional"] = true;
    files.push_back(std::move(e));
  }
  doc["files"] = std::move(files);
  return doc;
}

}  // namespace korval
