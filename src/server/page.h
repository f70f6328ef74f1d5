// The page and its assets: the template with its two substitutions and the embedded files
// under /static/.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "server/http.h"

namespace korval {

void handleIndex(std::string_view token, const httplib::Request& req, Reply& res);
void serveStatic(const httplib::Request& req, Reply& res);
// The page template with its two substitutions; an error when the template is missing or
// holds anything else between double braces.
Result<std::string> renderIndex(std::string_view tmpl, std::string_view token,
                                std::string_view version);

}  // namespace korval
