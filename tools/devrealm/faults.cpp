/*
 * Turns fault rules written as command-line text or JSON into checked FaultRule values, and holds
 * the live list of them. Both parsers look the kind up in one name table and end in the same
 * validate, so they share one set of limits. FaultTable guards its list with mu_, which the fire
 * template also takes, so rules can be added, listed or cleared while requests use them up.
 */
#include "faults.h"

#include <utility>

#include "args.h"
#include "base/text.h"

namespace korval::devrealm {

namespace {

// Serves both directions, name to kind and kind to name. A kind left out here could not be parsed
// and would print as "unknown".
constexpr std::pair<FaultKind, const char*> kNames[] = {
    {FaultKind::NoRanges, "no_ranges"},
    {FaultKind::WrongContentRange, "wrong_content_range"},
    {FaultKind::MissingContentRange, "missing_content_range"},
    {FaultKind::ContentRange, "content_range"},
    {FaultKind::ShortRange, "short_range"},
    {FaultKind::DropAfter, "drop_after"},
    {FaultKind::Stall, "stall"},
    {FaultKind::Status, "status"},
    {FaultKind::Corrupt, "corrupt"},
    {FaultKind::Rate, "rate"},
    {FaultKind::Overrun, "overrun"},
};

// Kinds that make no sense without a value.
bool needsValue(FaultKind kind) {
  // The other kinds may keep value 0; for overrun it even has its own meaning, a body without end.
  return kind == FaultKind::ShortRange || kind == FaultKind::Stall ||
         kind == FaultKind::Status || kind == FaultKind::Rate;
}

Status validate(const FaultRule& rule) {
  std::string name = faultKindName(rule.kind);
  // An omitted value is still 0 here, so a bare "stall" is refused.
  if (needsValue(rule.kind) && rule.value <= 0) return fail(name + " needs a positive value");
  if (rule.kind == FaultKind::Status && (rule.value < 100 || rule.value > 599))
    return fail("status needs an HTTP status between 100 and 599");
  if (rule.kind == FaultKind::ContentRange && rule.text.empty())
    return fail("content_range needs the header text");
  // The JSON parser makes no sign check of its own, so this one covers its numbers.
  if (rule.value < 0 || rule.after < 0 || rule.times < 0 || rule.minLength < 0)
    return fail(name + ": numbers must not be negative");
  // fire compares the path as a whole string, so a rule has to carry the leading slash of the
  // request path.
  if (!rule.path.empty() && !rule.path.starts_with("/"))
    return fail(name + ": path must be a request path starting with \"/\"");
  return {};
}

}  // namespace

std::string faultKindName(FaultKind kind) {
  for (const auto& [k, name] : kNames)
    if (k == kind) return name;
  return "unknown";
}

Result<FaultKind> parseFaultKind(const std::string& name) {
  for (const auto& [k, n] : kNames)
    if (name == n) return k;
  std::string known;
  // Built from the table, so a new kind shows up in the message by itself.
  for (const auto& [k, n] : kNames) known += std::string(known.empty() ? "" : ", ") + n;
  return fail("unknown fault " + quote(name) + " (known: " + known + ")");
}

Result<FaultRule> parseFaultSpec(const std::string& spec) {
  // Commas split before anything else, so a path or header text given this way cannot contain one.
  // "drop_after=1048576,path=/a,times=1" gives three parts: the first sets kind and value, the
  // others one field each.
  auto parts = split(spec, ',');
  FaultRule rule;
  std::string head = parts.empty() ? "" : parts[0];
  std::string value;
  // Only the first "=" separates, so header text may hold more of them. The value is copied out
  // before resize cuts it off.
  if (auto eq = head.find('='); eq != std::string::npos) {
    value = head.substr(eq + 1);
    head.resize(eq);
  }
  auto kind = parseFaultKind(head);
  if (!kind) return std::unexpected(kind.error());
  rule.kind = *kind;
  auto number = [&](const std::string& key, const std::string& text, int64_t& out) -> Status {
    auto n = key == "value" || key == "after" || key == "min_length" ? parseSize(text) : parseCount(text);
    if (!n) return failWrap("fault " + quote(spec) + ": " + key, n.error());
    out = *n;
    return {};
  };
  // An empty value counts as none: "corrupt=" keeps offset 0, while "rate=" is refused by
  // validate.
  if (!value.empty()) {
    if (rule.kind == FaultKind::ContentRange) {
      rule.text = value;
    } else if (auto st = number("value", value, rule.value); !st) {
      return std::unexpected(st.error());
    }
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    auto eq = parts[i].find('=');
    if (eq == std::string::npos) return fail("fault " + quote(spec) + ": expected key=value, got " + quote(parts[i]));
    std::string key = parts[i].substr(0, eq), text = parts[i].substr(eq + 1);
    Status st;
    if (key == "path") rule.path = text;
    else if (key == "text") rule.text = text;
    else if (key == "times") st = number(key, text, rule.times);
    else if (key == "after") st = number(key, text, rule.after);
    else if (key == "min_length") st = number(key, text, rule.minLength);
    else return fail("fault " + quote(spec) + ": unknown key " + quote(key));
    if (!st) return std::unexpected(st.error());
  }
  // Checked only after all keys are read, because content_range may get its text from a later
  // text= key.
  if (auto st = validate(rule); !st) return std::unexpected(st.error());
  return rule;
}

Result<FaultRule> faultFromJSON(const json& value) {
  if (!value.is_object()) return fail("a fault is a JSON object");
  auto kindName = jsonString(value, "kind");
  if (!kindName) return fail("a fault needs a \"kind\"");
  auto kind = parseFaultKind(*kindName);
  if (!kind) return std::unexpected(kind.error());
  FaultRule rule;
  rule.kind = *kind;
  const std::pair<const char*, int64_t FaultRule::*> numbers[] = {
      {"value", &FaultRule::value}, {"after", &FaultRule::after},
      {"times", &FaultRule::times}, {"min_length", &FaultRule::minLength}};
  for (const auto& [key, field] : numbers) {
    // An absent key keeps the default 0, while a present one that is no whole number is an error.
    if (!value.contains(key)) continue;
    auto n = jsonInt(value, key);
    if (!n) return fail(std::string("fault field \"") + key + "\" must be a whole number");
    rule.*field = *n;
  }
  rule.path = jsonString(value, "path").value_or("");
  rule.text = jsonString(value, "text").value_or("");
  if (auto st = validate(rule); !st) return std::unexpected(st.error());
  return rule;
}

ordered_json faultToJSON(const FaultRule& rule) {
  ordered_json out;
  out["id"] = rule.id;
  out["kind"] = faultKindName(rule.kind);
  out["path"] = rule.path;
  out["value"] = rule.value;
  out["after"] = rule.after;
  out["text"] = rule.text;
  out["times"] = rule.times;
  out["min_length"] = rule.minLength;
  return out;
}

int64_t FaultTable::add(FaultRule rule) {
  std::lock_guard lock(mu_);
  // Replaces whatever id the caller set. clear leaves nextId_ alone, so an id is not handed out
  // again.
  rule.id = nextId_++;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

void FaultTable::clear() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

std::vector<FaultRule> FaultTable::list() const {
  std::lock_guard lock(mu_);
  // The copy is made under the lock, so the caller holds a snapshot with the times left at that
  // moment.
  return rules_;
}

}  // namespace korval::devrealm
