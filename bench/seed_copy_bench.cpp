// Copies one install's folder into an empty one the way seeding does (the walk, then each file
// through its .part file in one copy session), and prints the seconds it took. Built only on request:
//
//   cmake --build build --target seed_copy_bench
//   build/bench/seed_copy_bench FROM TO
//
// bench/seed_copy.py runs it against `cp -r --reflink=auto` on loop-mounted btrfs and xfs.

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "sync/copysession.h"
#include "sync/seedplan.h"

int main(int argc, char** argv) {
  using namespace korval;
  if (argc != 3) {
    fmt::print(stderr, "usage: seed_copy_bench FROM TO\n");
    return 2;
  }
  const std::filesystem::path from = argv[1], to = argv[2];
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const auto started = Clock::now();
  auto plan = planSeed(from);
  if (!plan) {
    fmt::print(stderr, "{}\n", plan.error().text());
    return 1;
  }
  const auto walked = Clock::now();
  CopySession session(from, to);
  for (const auto& rel : plan->files) {
    if (auto copied = session.copyFile(rel); !copied) {
      fmt::print(stderr, "{}\n", copied.error().text());
      return 1;
    }
  }
  const auto ended = Clock::now();
  fmt::print("{} files, {} bytes, {:.3f} s (walk {:.3f} s, copies {:.3f} s)\n", plan->files.size(), plan->bytes,
             seconds(started, ended), seconds(started, walked), seconds(walked, ended));
  return 0;
}
