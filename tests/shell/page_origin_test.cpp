#include <gtest/gtest.h>

#include "shell/page_origin.h"

namespace kestrune::shell {
namespace {

struct OriginCase {
  const char* address;
  bool ours;
};

class PageOriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(PageOriginTest, OnlyThePagesOwnHostIsOurs) { EXPECT_EQ(is_page_address(GetParam().address), GetParam().ours); }

INSTANTIATE_TEST_SUITE_P(
    Addresses, PageOriginTest,
    testing::Values(OriginCase{"kestrune://localhost/index.html", true}, OriginCase{"kestrune://localhost/", true},
                    OriginCase{"kestrune://localhost", true}, OriginCase{"kestrune://localhost?x", true},
                    OriginCase{"kestrune://localhost.example/", false}, OriginCase{"kestrune://localhost:8080/", false},
                    OriginCase{"kestrune://localhost@evil/", false}, OriginCase{"kestrune://maker.example/", false},
                    OriginCase{"https://localhost/", false}, OriginCase{"about:blank", false}, OriginCase{"", false}));

}  // namespace
}  // namespace kestrune::shell
