/*
 * Turns the command line into named string values, and such strings into numbers. Args::parse
 * fills a multimap for lookup by name and a list of names in the order typed, which requireKnown
 * later checks against what a command accepts. The number parsers do not depend on Args.
 */
#include "args.h"

#include <charconv>

#include "base/text.h"

namespace korval::devrealm {

Result<Args> Args::parse(const std::vector<std::string>& args, const std::set<std::string>& flags) {
  Args out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!startsWith(arg, "--") || arg.size() == 2)
      return fail("unexpected argument " + quote(arg));
    std::string name = arg.substr(2), value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      // Cuts at the first equals sign, so --document=/a=b gives the value /a=b. The value is
      // copied out before the name is shortened.
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (!flags.count(name)) {
      if (i + 1 >= args.size()) return fail("option --" + name + " needs a value");
      value = args[++i];
    }
    out.values_.emplace(name, value);
    out.order_.push_back(name);
  }
  return out;
}

std::optional<std::string> Args::get(const std::string& name) const {
  auto [first, last] = values_.equal_range(name);
  if (first == last) return std::nullopt;
  // Equal keys keep their insertion order in a multimap, so this is the one given last.
  return std::prev(last)->second;
}

std::string Args::get(const std::string& name, const std::string& fallback) const {
  return get(name).value_or(fallback);
}

std::vector<std::string> Args::all(const std::string& name) const {
  std::vector<std::string> out;
  auto [first, last] = values_.equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

Status Args::requireKnown(const std::set<std::string>& known) const {
  for (const auto& name : order_)
    if (!known.count(name)) return fail("unknown option --" + name);
  return {};
}

Result<int64_t> parseCount(const std::string& text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Refuses empty text, overflow, trailing characters as in 12x, and negatives, which from_chars
  // accepts.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0)
    return fail(quote(text) + " is not a whole number");
  return n;
}

Result<int64_t> parseSize(const std::string& text) {
  std::string trimmed = trimSpace(text);
  std::string_view t = trimmed;
  // iB is tried before B, or 1GiB would lose only its B and end in an i. It becomes 1G, then 1
  // with a shift of 30, which gives 1073741824.
  for (std::string_view suffix : {"iB", "B"})
    if (t.ends_with(suffix) && t.size() > suffix.size()) {
      t.remove_suffix(suffix.size());
      break;
    }
  int shift = 0;
  if (!t.empty()) {
    switch (t.back()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: break;
    }
    if (shift) t.remove_suffix(1);
  }
  auto n = parseCount(std::string(t));
  if (!n) return fail(quote(text) + " is not a size (use a number with K, M or G)");
  // Compared before shifting, so the result cannot overflow: with G the largest count is
  // 8589934591.
  if (*n > (INT64_MAX >> shift)) return fail(quote(text) + " is too large");
  return *n << shift;
}

}  // namespace korval::devrealm
