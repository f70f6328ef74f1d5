// The add-on source's cold fetch, as the launcher makes it on its first add-on list: the list,
// then every add-on's TOC (nothing installed, so all are downloaded). Prints the seconds it
// took and the number of add-ons with metadata. Driven by bench/addon_metadata.py.
//
//   build/addon_metadata_bench http://127.0.0.1:PORT/addons/manifest.json
#include <chrono>
#include <cstdio>

#include "content/addonsource.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: addon_metadata_bench LIST_URL\n");
    return 2;
  }
  korval::AddonSource source(argv[1], argv[1], korval::http::Client::status(), {});
  auto start = std::chrono::steady_clock::now();
  auto bundle = source.get();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!bundle) {
    std::fprintf(stderr, "%s\n", bundle.error().text().c_str());
    return 1;
  }
  std::printf("%.3f %zu\n", seconds, bundle->meta.size());
  return 0;
}
