/*
 * Runs the generate and publish commands and prints the usage text. Each command rejects unknown
 * options, turns the rest into an options struct, and only then calls the generator or publisher.
 * The first problem goes through failed, which prints it to stderr and supplies the exit status 1.
 */
#include "commands.h"

#include <cstdio>

#include "base/fs.h"
#include "base/text.h"
#include "generator.h"
#include "publisher.h"
#include "realm.h"

namespace korval::devrealm {

namespace {

int failed(const char* command, const Error& err) {
  std::fprintf(stderr, "devrealm %s: %s\n", command, err.text().c_str());
  return 1;
}

// An empty value, as in --out=, counts as missing.
Result<std::string> required(const Args& args, const std::string& name) {
  auto v = args.get(name);
  if (!v || v->empty()) return fail("--" + name + " is required");
  return *v;
}

}  // namespace

// Without their options, version and notes keep the defaults of PublishOptions, while the base URL
// becomes empty. Each --optional is kept; of the others the last one wins. An option added here
// must also go into publishOptionNames, or requireKnown refuses it in runPublish.
Result<PublishOptions> publishOptions(const Args& args) {
  PublishOptions o;
  o.version = args.get("version", o.version);
  o.baseUrl = args.get("base-url", "");
  o.notes = args.get("notes", o.notes);
  o.optional = args.all("optional");
  return o;
}
std::set<std::string> publishOptionNames() { return {"version", "base-url", "notes", "optional"}; }

void printUsage() {
  std::fputs(
      "devrealm: the Korval test realm (loopback only)\n\n"
      "  devrealm generate --out DIR --size N[K|M|G] [--seed S] [--files COUNT]\n"
      "      writes a deterministic fake client (Wow.exe, Data/*.MPQ, Data/enUS/...);\n"
      "      with --files, COUNT equal files under Data/files/ instead\n"
      "  devrealm publish --dir DIR --out FILE [--base-url URL] [--version V]\n"
      "                   [--notes TEXT] [--optional PATH-PREFIX]...\n"
      "      writes the client manifest of DIR\n"
      "  devrealm serve --dir DIR [--listen 127.0.0.1:PORT] [--port-file FILE]\n"
      "                 [--prefix /downloads] [--manifest FILE] [publish options]\n"
      "                 [--fault SPEC]... [--document URLPATH=FILE]...\n"
      "      serves DIR and its manifest at <prefix>/manifest.json; port 0 = any free port\n\n"
      "services:\n",
      stdout);
  // The padding lines up the descriptions for names of up to ten characters.
  for (const auto& s : services()) std::printf("  %-10s %s\n", s.name, s.about);
}

int runGenerate(const Args& args) {
  if (auto st = args.requireKnown({"out", "size", "seed", "files"}); !st) return failed("generate", st.error());
  GenerateOptions o;
  auto out = required(args, "out");
  if (!out) return failed("generate", out.error());
  o.out = *out;
  // A missing --size arrives as empty text, which parseSize refuses, so the option is in effect
  // required.
  auto size = parseSize(args.get("size", ""));
  if (!size) return failed("generate", Error::wrap("--size", size.error()));
  o.size = *size;
  auto seed = parseCount(args.get("seed", "1"));
  if (!seed) return failed("generate", Error::wrap("--seed", seed.error()));
  o.seed = uint64_t(*seed);
  auto files = parseCount(args.get("files", "0"));
  if (!files) return failed("generate", Error::wrap("--files", files.error()));
  o.flatFiles = *files;
  // Every option has been parsed by now, so a bad one ends the command before the generator runs.
  auto written = generateClient(o);
  if (!written) return failed("generate", written.error());
  std::fprintf(stderr, "devrealm generate: %s in %s below %s\n", humanBytes(o.size).c_str(),
               countOf(int64_t(written->size()), "file").c_str(), o.out.c_str());
  return 0;
}

int runPublish(const Args& args) {
  auto known = publishOptionNames();
  known.insert({"dir", "out"});
  if (auto st = args.requireKnown(known); !st) return failed("publish", st.error());
  auto dir = required(args, "dir");
  auto out = required(args, "out");
  if (!dir) return failed("publish", dir.error());
  if (!out) return failed("publish", out.error());
  auto options = publishOptions(args);
  if (!options) return failed("publish", options.error());
  // FILE may lie inside DIR; skipping it keeps a manifest from an earlier run out of the new one.
  options->skip.push_back(*out);
  // The whole text is built before FILE is written, so a failure here leaves an earlier manifest
  // in place.
  auto text = publishFolder(*dir, *options);
  if (!text) return failed("publish", text.error());
  if (auto st = writeFileAtomic(*out, *text); !st) return failed("publish", st.error());
  return 0;
}

}  // namespace korval::devrealm
