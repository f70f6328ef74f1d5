// The command line: "-name value", "-name=value", "--name=value"; booleans by their bare name
// or "=true"/"=false"; reading stops at the first argument that is not an option ("--" ends
// the options and is consumed).
#include "app/options.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <variant>

#include "base/text.h"
#include "config/speed_limit.h"

namespace korval {

namespace {

using Target = std::variant<int Options::*, double Options::*, bool Options::*, std::string Options::*>;

// The type of the member pointer in target decides how a value is parsed, named and printed, so a
// new option of these four types needs only a field in Options and a row in the table.
struct OptionSpec {
  const char* name;
  Target target;
  const char* help;
};

// Names stand without dashes and must be unique, as findOption takes the first match. The row
// order is the order in the usage text.
const OptionSpec kOptions[] = {
    {"port", &Options::port, "local UI port (0 picks any free port)"},
    {"no-browser", &Options::noBrowser, "serve the UI but open no window"},
    {"browser", &Options::browser, "open in the default browser instead of the app window"},
    {"sync", &Options::sync, "download/patch without the UI, then exit"},
    {"repair", &Options::repair, "with -sync: verify every file by hash"},
    {"limit-rate", &Options::limitRate,
     "with -sync: download speed limit in MB/s, 0 for none, -1 for the saved setting"},
    {"version", &Options::version, "print version and exit"},
    {"no-update", &Options::noUpdate, "do not update the launcher on start"},
    {"elevated-op", &Options::elevatedOp, "internal: perform one privileged operation and exit"},
};

const OptionSpec* findOption(std::string_view name) {
  for (const auto& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Only these exact spellings count; "yes" or "tRUE" gives nullopt, which parseOptions reports as
// an error.
std::optional<bool> parseBool(std::string_view v) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

Result<int> parseInt(std::string_view v, std::string_view name) {
  int out = 0;
  // from_chars takes a minus sign but no plus, so one leading plus is removed: "+80" gives 80.
  std::string_view digits = v.starts_with('+') ? v.substr(1) : v;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // On overflow from_chars still moves past all the digits, so "99999999999" gets through here to
  // the range error below, while "80x" stops at the x and is refused.
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size())
    return fail(fmt::format("invalid value {} for option -{}: not a whole number", quote(v), name));
  if (ec == std::errc::result_out_of_range)
    return fail(fmt::format("invalid value {} for option -{}: out of range", quote(v), name));
  return out;
}

Result<double> parseNumber(std::string_view v, std::string_view name) {
  double out = 0;
  std::string_view digits = v.starts_with('+') ? v.substr(1) : v;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Unlike in parseInt, an out-of-range number gets this same message. The limits of the speed
  // itself are left to checkLimitRate.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return fail(fmt::format("invalid value {} for option -{}: not a number", quote(v), name));
  return out;
}

Status checkLimitRate(double mbs) {
  // The saved-setting marker -1 is let through before SpeedLimit judges the number.
  if (mbs == Options::kSavedLimit || SpeedLimit::valid(mbs)) return {};
  return fail(fmt::format("invalid value {} for option -limit-rate: 0 (no limit) or {} to {} MB/s",
                          mbs, SpeedLimit::kMinMBs, SpeedLimit::kMaxMBs));
}

std::string defaultText(const Options& defaults, const Target& target) {
  return std::visit(
      [&](auto member) -> std::string {
        // The visitor is compiled once per member type, and if constexpr drops the branches that
        // would not compile for it. The port gives "7788", for example.
        const auto& v = defaults.*member;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, int>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) return fmt::format("{}", v);
        else return quote(v);
      },
      target);
}

const char* typeText(const Target& target) {
  if (std::holds_alternative<int Options::*>(target)) return "int";
  if (std::holds_alternative<double Options::*>(target)) return "number";
  if (std::holds_alternative<std::string Options::*>(target)) return "string";
  return "";
}

}  // namespace

// A repeated option overwrites the earlier value, so the last one wins. The first error ends the
// parsing and no options are returned.
Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options opts;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be an option and ends the reading as well.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is not an option
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") break;
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return fail("bad option syntax: " + std::string(arg));
    // Only the first equals sign splits: "-elevated-op=a=b" has the value "a=b". "-port=" has an
    // empty value, which parseInt refuses, whereas "-port" has none and takes the next argument.
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> value;
    if (eq != std::string_view::npos) value = body.substr(eq + 1);

    const OptionSpec* spec = findOption(name);
    if (!spec) {
      // Returns at once, so later arguments and the limit check cannot turn a request for help
      // into an error.
      if (name == "h" || name == "help") {
        opts.help = true;
        return opts;
      }
      return fail("unknown option: -" + std::string(name));
    }
    if (auto member = std::get_if<bool Options::*>(&spec->target)) {
      // A boolean never takes the next argument: "-sync false" switches sync on, and reading then
      // stops at "false". The two stars below are needed because get_if returns a pointer to the
      // member pointer.
      if (!value) {
        opts.**member = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b)
        return fail(fmt::format("invalid value {} for option -{}: expected true or false",
                                quote(*value), name));
      opts.**member = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("option needs a value: -" + std::string(name));
      // The next argument is taken even if it starts with a dash, so "-limit-rate -1" works;
      // advancing i keeps it from being read as an option.
      value = args[++i];
    }
    if (auto member = std::get_if<int Options::*>(&spec->target)) {
      auto n = parseInt(*value, name);
      if (!n) return fail(n.error());
      opts.**member = *n;
    } else if (auto number = std::get_if<double Options::*>(&spec->target)) {
      auto n = parseNumber(*value, name);
      if (!n) return fail(n.error());
      opts.**number = *n;
    } else {
      opts.*std::get<std::string Options::*>(spec->target) = std::string(*value);
    }
  }
  // Checked after the loop, so only the last value given counts; the default passes as the
  // saved-setting marker.
  if (auto st = checkLimitRate(opts.limitRate); !st) return fail(st.error());
  return opts;
}

// The rows are collected first because the column width is known only after the longest left side:
// "-elevated-op string" has 19 characters, so "-port int" is padded by 10.
std::string optionUsage() {
  const Options defaults;
  std::vector<std::pair<std::string, std::string>> rows;
  size_t width = 0;
  for (const auto& o : kOptions) {
    std::string left = fmt::format("-{} {}", o.name, typeText(o.target));
    // Booleans have no type word, which would leave a trailing space that counts towards the
    // width.
    left = trimSpace(left);
    std::string right = fmt::format("{} (default {})", o.help, defaultText(defaults, o.target));
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), std::move(right));
  }
  std::string out = "Usage: korval-launcher [options]\n";
  for (const auto& [left, right] : rows) out += fmt::format("  {:<{}}  {}\n", left, width, right);
  return out;
}

}  // namespace korval
