// The subcommands of devrealm; each returns the process exit status.
#pragma once

#include <set>
#include <string>

#include "args.h"
#include "publisher.h"

namespace korval::devrealm {

int runGenerate(const Args& args);
int runPublish(const Args& args);
int runServe(const Args& args);
void printUsage();

// The manifest options shared by `publish` and `serve`, and their names.
Result<PublishOptions> publishOptions(const Args& args);
std::set<std::string> publishOptionNames();

}  // namespace korval::devrealm
