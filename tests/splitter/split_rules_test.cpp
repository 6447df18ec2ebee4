// When a part ends, part file names and the progress texts.
#include <gtest/gtest.h>

#include <cstdint>

#include "splitter/part_file_name.h"
#include "splitter/progress_texts.h"
#include "splitter/split_rules.h"

namespace kestrune {
namespace {

// One row of the table: the gtest case name, the four counts handed to should_split, and the
// answer it must give.
struct SplitCase {
  const char* name;
  SplitCounts counts;
  bool split;
};

// Lets gtest print a failing parameter by its name instead of dumping the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

// Two to the 32nd power; the cases built on it give a different answer if should_split cuts its
// counts down to 32 bits.
constexpr std::uint64_t BEYOND_32_BITS = std::uint64_t{1} << 32;

// counts: total_lines, element_depth, elements_seen, part_elements
const SplitCase SPLIT_CASES[] = {
    {"worked_example_first_split", {5'000'003, 1, 2'500'000, 2'500'000}, true},
    {"worked_example_second_part", {5'000'003, 1, 5'000'000, 2'500'000}, false},
    {"not_a_direct_child", {5'000'003, 2, 2'500'000, 2'500'000}, false},
    {"root_closed", {5'000'003, 0, 2'500'000, 2'500'000}, false},
    {"part_too_small", {5'000'003, 1, 2'499'999, 2'499'999}, false},
    {"remaining_just_enough", {3'000'001, 1, 2'500'000, 2'500'000}, true},  // 500,001 left
    {"remaining_not_above_minimum", {3'000'000, 1, 2'500'000, 2'500'000}, false},
    {"part_above_ceiling_alone", {3'600'000, 1, 3'000'000, 3'000'000}, true},
    {"remaining_equal_to_minimum", {5'000'000, 1, 4'500'000, 2'500'000}, false},
    {"big_part_needs_only_remaining", {10'000'000, 1, 9'000'000, 9'000'000}, true},
    {"more_elements_than_lines", {2'000'000, 1, 2'600'000, 2'600'000}, false},
    {"elements_equal_lines", {2'600'000, 1, 2'600'000, 2'600'000}, false},
    {"one_line_input_splits_anyway", {1, 1, 2'500'000, 2'500'000}, true},
    {"empty_input_splits_anyway", {0, 1, 2'500'000, 2'500'000}, true},
    {"one_line_input_small_part", {1, 1, 2'499'999, 2'499'999}, false},
    {"counts_beyond_32_bits", {BEYOND_32_BITS + 3'000'001, 1, BEYOND_32_BITS + 2'500'000, 2'500'000}, true},
    {"elements_beyond_32_bits_do_not_wrap", {3'000'000, 1, BEYOND_32_BITS + 2'500'000, 2'500'000}, false},
    {"sum_does_not_overflow", {UINT64_MAX, 1, 2'500'000, UINT64_MAX - 1}, true},
};

// An empty fixture; the instantiation below turns each row of SPLIT_CASES into its own test.
class ShouldSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ShouldSplit, FollowsTheCounts) { EXPECT_EQ(should_split(GetParam().counts), GetParam().split); }

// The name generator makes each row's name the test name, so names must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SplitRules, ShouldSplit, ::testing::ValuesIn(SPLIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// file_stem drops only the last extension, and a name that is all extension such as ".xml" keeps
// it. The empty path, "/", "/data/.." and the name starting with the invalid UTF-8 byte \xFF all
// give an empty stem.
TEST(PartNames, StemIsTheNameWithoutItsLastExtension) {
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {
      // clang-format off
      {"/data/ledger.xml", "ledger"},  {"/data/a.b.xml", "a.b"}, {"/data/data", "data"},
      {"/data/.xml", ".xml"},          {"ledger.xml", "ledger"}, {"/data/a.", "a"},
      {"/data/..xml", "."},            {"/data/账簿.xml", "账簿"}, {"/data/\xFF.xml", ""},
      {"", ""},                        {"/", ""},                {"/data/..", ""},
      // clang-format on
  };
  // The path is streamed into the failure message so that the failing row is named.
  for (const Case& c : cases) EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
}

// part_file_name joins the stem, an underscore, the number and ".xml", even when the stem is
// empty. sibling_path keeps the input's folder, and an input with no folder gives the part name
// alone.
TEST(PartNames, PartsLieBesideTheInput) {
  EXPECT_EQ(part_file_name("ledger", 12), "ledger_12.xml");
  EXPECT_EQ(part_file_name("", 1), "_1.xml");
  EXPECT_EQ(sibling_path("/data/in/ledger.xml", "ledger_1.xml"), "/data/in/ledger_1.xml");
  EXPECT_EQ(sibling_path("ledger.xml", "ledger_1.xml"), "ledger_1.xml");
}

// The expected values are written as escaped bytes so that they do not depend on the encoding the
// compiler assumes for this source file.
TEST(ProgressTexts, AreTheExactBytes) {
  EXPECT_EQ(COUNTING_NOTICE.size(), 45u);
  EXPECT_EQ(COUNTING_NOTICE,
            "\xE8\xAF\xB7\xE7\xA8\x8D\xE5\x90\x8E\xE2\x80\xA6\xE2\x80\xA6\xE6\xAD\xA3\xE5\x9C\xA8"
            "\xE8\xAE\xA1\xE7\xAE\x97\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xA7\xE5\xB0\x8F\xE2\x80\xA6"
            "\xE2\x80\xA6");
  // PART_NOTICE.text puts the number in decimal and then the file name into the notice. The next
  // check spells out the same form in escaped bytes, with a one-letter name.
  EXPECT_EQ(PART_NOTICE.text(2, "ledger_2.xml"), "请稍后……正在生成第2个文件：ledger_2.xml");
  EXPECT_EQ(PART_NOTICE.text(2, "x"),
            "\xE8\xAF\xB7\xE7\xA8\x8D\xE5\x90\x8E\xE2\x80\xA6\xE2\x80\xA6\xE6\xAD\xA3\xE5"
            "\x9C\xA8\xE7\x94\x9F\xE6\x88\x90\xE7\xAC\xAC"
            "2"
            "\xE4\xB8\xAA\xE6\x96\x87\xE4\xBB\xB6\xEF\xBC\x9A"
            "x");
  EXPECT_EQ(DONE_NOTICE, "\xE5\xAE\x8C\xE6\x88\x90");
}

}  // namespace
}  // namespace kestrune
