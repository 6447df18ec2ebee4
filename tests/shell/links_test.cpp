/*
 * Tests open_link against the configured open scope. An admitted address goes to the launcher
 * callback once, unchanged, and the result is nullopt; a refused one never reaches the callback
 * and yields a reason. A launcher's error text comes back as the result, and a pattern that fails
 * to compile makes Regex throw invalid_argument naming the pattern.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/settings.h"
#include "shell/links.h"

namespace kestrune::shell {
namespace {

// opened says whether the scope should admit the address and hand it to the launcher.
struct LinkCase {
  const char* address;
  bool opened;
};

class LinkScopeTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkScopeTest, OpensExactlyTheAddressesThePatternAdmits) {
  const Regex scope(settings::SHELL_OPEN_SCOPE);
  std::vector<std::string> launched;
  const auto refused = open_link(scope, GetParam().address, [&](const std::string& address) {
    launched.push_back(address);
    // An empty optional tells open_link that the launch succeeded.
    return std::optional<std::string>();
  });
  if (GetParam().opened) {
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(launched, std::vector<std::string>{GetParam().address});
  } else {
    EXPECT_NE(refused, std::nullopt);
    EXPECT_TRUE(launched.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LinkScopeTest,
    testing::Values(LinkCase{"https://ab", true}, LinkCase{"https://a", false}, LinkCase{"https://a/", true},
                    LinkCase{"http://ab", true}, LinkCase{"https://", false}, LinkCase{"https://-a", false},
                    LinkCase{"mailto:a", false}, LinkCase{"mailto:ab", true}, LinkCase{"tel:12", true},
                    LinkCase{"tel:1", false}, LinkCase{"HTTPS://ab", false}, LinkCase{"Mailto:ab", false},
                    LinkCase{"ftp://ab", false}, LinkCase{"file:///etc/passwd", false}, LinkCase{" https://ab", false},
                    LinkCase{"https://中文", true}, LinkCase{"https://é", false}, LinkCase{"https://éa", true},
                    LinkCase{"mailto:例子", true}, LinkCase{"https://١٢", true}, LinkCase{"https://\xff\xfe", false}));

TEST(OpenLink, ReportsWhyTheSystemCouldNotOpenAnAdmittedAddress) {
  const Regex scope(settings::SHELL_OPEN_SCOPE);
  const auto refused = open_link(scope, "https://example.com/",
                                 [](const std::string&) { return std::optional<std::string>("no handler"); });
  EXPECT_EQ(refused, "no handler");
}

TEST(Regex, NamesThePatternThatDoesNotCompile) {
  try {
    // The unbalanced parenthesis must fail to compile, and the message must quote the pattern.
    Regex broken("^(unclosed");
    FAIL() << "compiled";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("^(unclosed"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrune::shell
