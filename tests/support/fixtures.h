// The files kept in tests/fixtures/ (hostile manifests, resume records, Config.wtf samples...).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korval::testkit {

std::filesystem::path fixturePath(std::string_view name);  // tests/fixtures/<name>
std::string fixtureText(std::string_view name);            // its contents, "" when unreadable

}  // namespace korval::testkit
