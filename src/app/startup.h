// The launcher's start: command line, the one-shot modes (elevated operation, version), the
// configuration, and then headless sync or the interactive mode. Returns the exit status.
#pragma once

namespace korval {

int runLauncher(int argc, char** argv);

}  // namespace korval
