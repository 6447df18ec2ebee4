// The first pass: counting the input's lines.
#include "splitter/count_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "test_support.h"

namespace kestrune::test {
namespace {

TEST(CountLines, EveryLfEndsALineAndALastLineCountsToo) {
  struct Case {
    std::string input;
    std::uint64_t lines;
  } cases[] = {
      {"", 0},
      {"<r/>", 1},
      {"<r/>\n", 1},
      {"a\nb", 2},
      {"\n\n", 2},
      {"a\r\nb\r\n", 2},
      {"a\rb\r", 1},  // a CR alone ends no line
      {"\xFF\xFE\n\xC3\n", 2},
      {std::string(3 * IO_BUFFER_SIZE, '\n'), 3 * IO_BUFFER_SIZE},
      {std::string(IO_BUFFER_SIZE, 'x') + "\n" + std::string(IO_BUFFER_SIZE, 'y'), 2},
      {std::string(IO_BUFFER_SIZE - 1, '\n') + "x", IO_BUFFER_SIZE},  // a block short of its last LF
      {std::string(15, '\n') + "x", 16},
      {std::string(17, '\n'), 17},
  };
  for (const Case& c : cases) {
    UniqueFd file = memory_file(c.input);
    const LineCount count = count_lines(file.get());
    EXPECT_EQ(count.lines, c.lines) << c.input.substr(0, 20);
    EXPECT_EQ(count.bytes, c.input.size()) << c.input.substr(0, 20);
  }
}

// LFs at every distance from the start and the end of the read blocks, with other bytes between.
TEST(CountLines, LfsAnywhereInTheBlocksCount) {
  for (std::size_t gap : {1u, 2u, 15u, 16u, 17u, 63u, 255u}) {
    std::string input;
    std::uint64_t lfs = 0;
    for (std::size_t i = 0; input.size() < 2 * IO_BUFFER_SIZE + 100; ++i) {
      input += (i % gap == 0) ? '\n' : '\xAA';
      lfs += (i % gap == 0);
    }
    UniqueFd file = memory_file(input);
    EXPECT_EQ(count_lines(file.get()).lines, lfs + (input.back() != '\n')) << "gap " << gap;
  }
}

TEST(CountLines, FailedReadIsAnError) {
  UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));  // reads fail with EISDIR
  ASSERT_TRUE(directory.valid());
  try {
    count_lines(directory.get());
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EISDIR);
  }
}

}  // namespace
}  // namespace kestrune::test
