/*
 * Passes the command line unchanged to runLauncher and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return korval::runLauncher(argc, argv); }
