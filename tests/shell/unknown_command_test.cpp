/*
 * Checks that reject_unknown_command settles the request's resolver with ok false and the text
 * "command <name> not found", quoting the name as given: empty, with a leading blank, in other
 * letter case, with quotes or non-ASCII.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/shell.h"

namespace kestrune::shell {
namespace {

class UnknownCommandTest : public testing::TestWithParam<const char*> {};

TEST_P(UnknownCommandTest, RejectsWithTheNameVerbatim) {
  std::optional<Json> rejection;
  bool fulfilled = false;
  // The window's callback ignores its input; only the resolver's result is checked.
  CommandRequest request{GetParam(), Json::object(), Window("main", [](const std::string&, const Json&) {}),
                         CommandResolver([&](bool ok, Json value) {
                           fulfilled = ok;
                           rejection = std::move(value);
                         })};
  reject_unknown_command(std::move(request));
  ASSERT_TRUE(rejection.has_value());
  EXPECT_FALSE(fulfilled);
  EXPECT_EQ(*rejection, Json("command " + std::string(GetParam()) + " not found"));
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownCommandTest,
                         testing::Values("splitter_file", "", " request_version", "Splitter_File", "\"quoted\" 名"));

}  // namespace
}  // namespace kestrune::shell
