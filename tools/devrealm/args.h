// The command line of devrealm: "devrealm <command> --name value ... --flag". Options may
// repeat (--fault twice); every command names the options it knows so typos fail loudly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace korval::devrealm {

class Args {
 public:
  // Parses args; names in flags take no value. Unknown names are kept for unknownOption().
  static Result<Args> parse(const std::vector<std::string>& args, const std::set<std::string>& flags);

  bool has(const std::string& name) const { return values_.count(name) > 0; }
  std::optional<std::string> get(const std::string& name) const;  // the last value given
  std::string get(const std::string& name, const std::string& fallback) const;
  std::vector<std::string> all(const std::string& name) const;
  // An error naming the first option not in known, if any.
  Status requireKnown(const std::set<std::string>& known) const;

 private:
  std::multimap<std::string, std::string> values_;
  std::vector<std::string> order_;
};

// "1048576", "64K", "256M", "2G", "1GiB" (binary units) as a byte count.
Result<int64_t> parseSize(const std::string& text);
// A whole non-negative number.
Result<int64_t> parseCount(const std::string& text);

}  // namespace korval::devrealm
