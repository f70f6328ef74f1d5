// devrealm: the project's own test realm. `devrealm help` lists the commands.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  using namespace korval::devrealm;
  // With no command argc is 1, so both iterators are argv + 1 and rest is empty; otherwise the
  // command's own arguments start at argv[2].
  std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
  std::string command = argc > 1 ? argv[1] : "help";
  if (command == "help" || command == "--help" || command == "-h") {
    printUsage();
    return 0;
  }
  struct Command {
    const char* name;
    int (*run)(const Args&);
    std::set<std::string> flags;
  };
  const Command commands[] = {
      {"generate", runGenerate, {}},
      {"publish", runPublish, {}},
      {"serve", runServe, {}},
  };
  for (const auto& c : commands) {
    if (command != c.name) continue;
    // Parsing waits until the command is known because each entry brings its own flags set. A
    // parse error exits with 2, as an unknown command does.
    auto args = Args::parse(rest, c.flags);
    if (!args) {
      std::fprintf(stderr, "devrealm %s: %s\n", c.name, args.error().text().c_str());
      return 2;
    }
    return c.run(*args);
  }
  std::fprintf(stderr, "devrealm: unknown command \"%s\" (try devrealm help)\n", command.c_str());
  return 2;
}
