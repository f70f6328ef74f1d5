// Which addresses leave the window for the user's browser, and which stay in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korval {

// The normalised form of an http or https address with a host (any case of the scheme,
// surrounding spaces ignored); nothing for anything else (mailto:, file:, javascript:, a bare
// word).
std::optional<std::string> webLink(std::string_view url);

// Opens a web link in the default browser; anything else is refused and logged as
// "refused to open a non-web link: <the URL in double quotes>".
void openExternal(std::string_view url);

// Whether target is on the launcher's own page server: same scheme, host and port as page.
bool isOwnPage(std::string_view page, std::string_view target);

// What becomes of a navigation inside the window: the launcher's own page loads; a link the
// player followed leaves for openExternal; anything else (a redirect, a script's doing) is
// kept out.
enum class Navigation { Load, Leave, KeepOut };
Navigation navigationFor(std::string_view page, std::string_view target, bool newWindow, bool userGesture);

}  // namespace korval
