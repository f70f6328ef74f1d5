// peak_rss OUT PROGRAM ARGS...: runs the program and writes its peak resident set (KiB) to OUT;
// exits with the program's status. A child started straight from the Python driver reports at
// least the driver's own resident set (the high-water mark survives exec), which hides any
// figure below about 16 MiB; started from this small process it reports its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss OUT PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return 125;
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 125;
  std::fprintf(out, "%ld\n", usage.ru_maxrss);
  std::fclose(out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
