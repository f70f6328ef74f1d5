// The guard tests: which Host and Origin values name this server, which Content-Type is JSON,
// and the constant-time token comparison.
#pragma once

#include <string_view>

namespace korval {

// hostport names this server: a loopback host and the served port (port "" accepts any).
bool isOwnHost(std::string_view hostport, std::string_view port);
bool isOwnOrigin(std::string_view origin, std::string_view port);
bool isJSON(std::string_view contentType);
bool tokenMatches(std::string_view given, std::string_view token);
bool isLoopbackHost(std::string_view host);

}  // namespace korval
