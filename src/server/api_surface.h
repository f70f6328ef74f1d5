// The API surface: every path the page may call, with its method, body limit and the area
// (subsystem) that serves it. A path whose area has no module in this build answers
// {"ok": false, "error": "not available in this build"}; any other path is not an API route.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace korval {

enum class RouteMethod { Get, Post };

struct ApiPath {
  std::string_view path;
  RouteMethod method;
  std::string_view area;
  size_t bodyLimit;
};

const std::vector<ApiPath>& apiSurface();
const ApiPath* findApiPath(std::string_view path);

}  // namespace korval
