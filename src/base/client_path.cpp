/*
 * Turns an untrusted-shape relative path into a cleaned "/"-separated one and joins it onto a
 * folder. pathInside relies on cleanClientRelative for every check on the path, and that in turn
 * unifies the separators before cleanRelative resolves the elements. Cleaning is purely lexical,
 * so the disk is not consulted.
 */
#include "base/client_path.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace korval {

namespace {

// Lexical clean of a "/"-separated relative path: drops "." and empty elements and resolves
// ".." against the element before it. Leading ".." elements are kept, so an escape shows.
std::string cleanRelative(std::string_view p) {
  // Most paths are clean already: no empty, "." or ".." element.
  bool clean = !p.empty() && !p.starts_with('/') && !p.ends_with('/');
  for (size_t from = 0; clean && from <= p.size();) {
    size_t end = std::min(p.find('/', from), p.size());
    std::string_view el = p.substr(from, end - from);
    clean = !el.empty() && el != "." && el != "..";
    from = end + 1;
  }
  if (clean) return std::string(p);
  std::vector<std::string> parts;
  for (auto& el : split(p, '/')) {
    if (el.empty() || el == ".") continue;
    // ".." cancels only a real name: "a/../../b" drops "a", keeps the second ".." and yields
    // "../b", which cleanClientRelative then refuses.
    if (el == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(el);
  }
  if (parts.empty()) return ".";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += "/" + parts[i];
  return out;
}

bool isDriveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

}  // namespace

Result<std::string> cleanClientRelative(std::string_view rel) {
  if (trimSpace(rel).empty()) return fail("empty path");
  std::string p = replaceAll(std::string(rel), "\\", "/");
  // Must run before cleaning, which drops the empty element before a leading slash and would turn
  // "/x" into an acceptable "x".
  if (p.starts_with('/') || isDriveLetter(p))
    return fail("path must be relative: " + std::string(rel));
  std::string clean = cleanRelative(p);
  // The slash in the prefix matters: a name such as "..data" is allowed.
  if (clean == "." || clean == ".." || clean.starts_with("../"))
    return fail("path escapes install dir: " + std::string(rel));
  return clean;
}

Result<std::filesystem::path> pathInside(std::string_view dir, std::string_view rel) {
  auto clean = cleanClientRelative(rel);
  if (!clean) return fail(clean.error());
  if (trimSpace(dir).empty()) return fail("no install folder is configured");
  return std::filesystem::path(dir) / std::filesystem::path(*clean).make_preferred();
}

}  // namespace korval
