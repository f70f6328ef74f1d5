#include "crash/redact.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "base/identity.h"
#include "base/text.h"
#include "crash/secret_spellings.h"

namespace korval {

namespace {

// A client setting line (SET name "value") whose name marks a credential. The value ends at
// its closing quote or, when that is missing (a cut or damaged log), at the end of the line,
// so a half-written line cannot carry a secret through.
const RE2& secretSetLine() {
  static const RE2 re(
      R"re((?im)^([ \t]*SET[ \t]+[A-Za-z0-9_]*(?:password|passwd|token|secret)[A-Za-z0-9_]*[ \t]+"?)[^"\r\n]*("|\r?$))re");
  return re;
}

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool writtenAt(std::string_view text, size_t at, std::string_view way, bool foldCase) {
  if (text.size() - at < way.size()) return false;
  for (size_t k = 0; k < way.size(); ++k) {
    char a = text[at + k], b = way[k];
    if (a != b && !(foldCase && foldAscii(a) == foldAscii(b))) return false;
  }
  return true;
}

// How far a spelling of the secret reaches from one position, and the line breaks stepped
// over inside it (logs that wrap long lines), which stay in the text.
struct Reach {
  size_t end;
  std::string breaks;
};

// The longest occurrence of the spelling that starts at text[at], if any. Every unit may be
// written in any of its ways and, after the first, may follow line breaks; the reachable ends
// are carried along unit by unit, so no combination is tried twice.
std::optional<Reach> spelledAt(std::string_view text, size_t at, const SecretSpelling& spelling) {
  std::vector<Reach> frontier{{at, ""}};
  for (size_t unit = 0; unit < spelling.units.size(); ++unit) {
    std::vector<Reach> next;
    auto reach = [&](size_t from, const std::string& breaks) {
      for (const auto& way : spelling.units[unit]) {
        if (!writtenAt(text, from, way, spelling.foldCase)) continue;
        size_t end = from + way.size();
        if (std::none_of(next.begin(), next.end(), [&](const Reach& r) { return r.end == end; }))
          next.push_back({end, breaks});
      }
    };
    for (const Reach& r : frontier) {
      reach(r.end, r.breaks);
      size_t past = r.end;
      while (unit > 0 && past < text.size() && isLineBreak(text[past])) ++past;
      if (past > r.end) reach(past, r.breaks + std::string(text.substr(r.end, past - r.end)));
    }
    if (next.empty()) return std::nullopt;
    frontier = std::move(next);
  }
  return *std::max_element(frontier.begin(), frontier.end(),
                           [](const Reach& a, const Reach& b) { return a.end < b.end; });
}

// Every occurrence of the secret, in any of its spellings, becomes the placeholder; the
// longest spelling found at a position wins.
std::string replaceSecret(std::string_view text, std::string_view secret) {
  const std::vector<SecretSpelling> spellings = secretSpellings(secret);
  if (spellings.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    std::optional<Reach> best;
    for (const auto& spelling : spellings)
      if (auto r = spelledAt(text, i, spelling); r && (!best || r->end > best->end)) best = std::move(r);
    if (!best) {
      out += text[i++];
      continue;
    }
    out += kRedacted;
    out += best->breaks;
    i = best->end;
  }
  return out;
}

}  // namespace

CrashFacts crashFactsFromEnvironment(std::string clientDir, std::string password) {
  LocalIdentity me = localIdentity();
  return {std::move(clientDir), std::move(me.user), std::move(me.machine), std::move(password)};
}

std::string scrubSecrets(std::string_view text, std::string_view password) {
  std::string out(text);
  RE2::GlobalReplace(&out, secretSetLine(), R"(\1<redacted>\2)");
  return replaceSecret(out, password);
}

std::string redactCrashText(std::string_view text, const CrashFacts& facts) {
  // Secrets go first: a password that contains the account name must not be half-replaced
  // by "<user>" and then escape the password scrub with its remainder in the clear.
  std::string scrubbed = scrubSecrets(text, facts.password);

  // The placeholder stands for itself, so that no later value rewrites a part of it.
  std::vector<std::pair<std::string, std::string_view>> replacements{
      {std::string(kRedacted), kRedacted}};
  auto add = [&](const std::string& value, std::string_view placeholder) {
    std::string v = trimSpace(value);
    if (!v.empty()) replacements.emplace_back(std::move(v), placeholder);
  };
  add(facts.clientDir, "<install>");
  add(facts.userName, "<user>");
  add(facts.machineName, "<machine>");

  std::string_view s = scrubbed;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [value, placeholder] : replacements) {
      if (s.substr(i).starts_with(value)) {
        out += placeholder;
        i += value.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

}  // namespace korval
