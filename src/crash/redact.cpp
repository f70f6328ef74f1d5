#include "crash/redact.h"

#include <re2/re2.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "base/identity.h"
#include "base/text.h"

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

// Length of the occurrence of secret that starts at text[at], or 0. Letter case is ignored
// (the client upper-cases account passwords) and line breaks between two of its characters
// are stepped over (logs that wrap long lines).
size_t secretAt(std::string_view text, size_t at, std::string_view secret) {
  size_t i = at;
  for (size_t k = 0; k < secret.size(); ++k) {
    if (k > 0 && !isLineBreak(secret[k]))
      while (i < text.size() && isLineBreak(text[i])) ++i;
    if (i >= text.size() || foldAscii(text[i]) != foldAscii(secret[k])) return 0;
    ++i;
  }
  return i - at;
}

// Every occurrence of secret becomes the placeholder; line breaks inside an occurrence are
// kept after it, so the text keeps its lines.
std::string replaceSecret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = secretAt(text, i, secret);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    out += kRedacted;
    for (size_t k = i; k < i + n; ++k)
      if (isLineBreak(text[k]) && (secret.find(text[k]) == std::string_view::npos)) out += text[k];
    i += n;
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
