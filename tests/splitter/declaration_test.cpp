// The encoding lookup in declarations and the rewrite of declared encodings to UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "splitter/declaration_encoding.h"
#include "splitter/normalize_declaration.h"
#include "text/utf8.h"

namespace kestrune {
namespace {

using Status = DeclarationEncoding::Status;

// One encoding lookup: the declaration's inner text and the expected status and value.
struct LookupCase {
  std::string content;  // between "<?" and "?>"
  Status status;
  std::string value;
};

class EncodingLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(EncodingLookup, FindsTheFirstEncodingAttribute) {
  const LookupCase& c = GetParam();
  // The event's name length 3 covers the "xml" target at the start of the content.
  const DeclarationEncoding found = declaration_encoding({XmlEventKind::declaration, c.content, 3});
  EXPECT_EQ(found.status, c.status);
  EXPECT_EQ(found.value, c.value);
}

// The first encoding attribute wins and later text is not read; blanks including tab, CR and LF
// may surround "="; an empty value counts as found; the name is case-sensitive; an earlier
// attribute without "=", without quotes, or with an unclosed or mismatched quote makes the
// declaration malformed.
INSTANTIATE_TEST_SUITE_P(Declaration, EncodingLookup,
                         ::testing::Values(LookupCase{"xml version='1.0' encoding='GBK'", Status::found, "GBK"},
                                           LookupCase{"xml version='1.0' encoding = 'gbk' ", Status::found, "gbk"},
                                           LookupCase{"xml\tencoding\r\n=\n\"a b\"", Status::found, "a b"},
                                           LookupCase{"xml encoding=''", Status::found, ""},
                                           LookupCase{"xml version='1.0'encoding=\"x\"", Status::found, "x"},
                                           LookupCase{"xml encoding='a' encoding='b'", Status::found, "a"},
                                           LookupCase{"xml encoding='a' junk", Status::found, "a"},
                                           LookupCase{"xml version='1.0'", Status::absent, ""},
                                           LookupCase{"xml ", Status::absent, ""},
                                           LookupCase{"xml version='1.0' Encoding='x'", Status::absent, ""},
                                           LookupCase{"xml version encoding='x'", Status::malformed, ""},
                                           LookupCase{"xml version=1.0 encoding='x'", Status::malformed, ""},
                                           LookupCase{"xml version", Status::malformed, ""},
                                           LookupCase{"xml version=", Status::malformed, ""},
                                           LookupCase{"xml encoding='GBK", Status::malformed, ""},
                                           LookupCase{"xml encoding=\"GBK'", Status::malformed, ""}));

struct NormalizeCase {
  const char* name;
  std::string content;
  std::string expected;
};

void PrintTo(const NormalizeCase& c, std::ostream* out) { *out << c.name; }

class Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, RewritesOnlyEncodingsOtherThanUtf8) {
  const NormalizeCase& c = GetParam();
  // Normalizing keeps the event's kind and name length and changes only its content.
  const OwnedXmlEvent result = normalize_declaration({XmlEventKind::declaration, c.content, 3});
  EXPECT_EQ(result.kind, XmlEventKind::declaration);
  EXPECT_EQ(result.name_length, 3u);
  EXPECT_EQ(result.content, c.expected);
}

// The rewrite is a plain text search for encoding=" with double quotes and no blanks, and the
// value runs to the next double quote. In a="x encoding=" encoding="GBK" the match inside a's
// value takes " encoding=" as the value, giving a="x encoding="UTF-8"GBK". Values that names_utf8
// rejects are replaced, and a rewritten declaration's ill-formed bytes each become U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Declaration, Normalize,
    ::testing::Values(
        NormalizeCase{"gbk_double_quotes", "xml version=\"1.0\" encoding=\"GBK\" standalone=\"yes\"",
                      "xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\""},
        NormalizeCase{"utf8_kept", "xml version=\"1.0\" encoding=\"utf-8\"", "xml version=\"1.0\" encoding=\"utf-8\""},
        NormalizeCase{"utf8_mixed_case_kept", "xml encoding=\"Utf-8\"", "xml encoding=\"Utf-8\""},
        NormalizeCase{"no_encoding_kept", "xml version=\"1.0\"", "xml version=\"1.0\""},
        NormalizeCase{"malformed_kept", "xml version encoding=\"GBK\"", "xml version encoding=\"GBK\""},
        NormalizeCase{"utf8_without_dash_rewritten", "xml encoding=\"UTF8\"", "xml encoding=\"UTF-8\""},
        NormalizeCase{"blank_before_utf8_rewritten", "xml encoding=\" UTF-8\"", "xml encoding=\"UTF-8\""},
        NormalizeCase{"fullwidth_letters_rewritten", "xml encoding=\"\xEF\xBD\x95tf-8\"", "xml encoding=\"UTF-8\""},
        NormalizeCase{"single_quotes_not_matched", "xml encoding='GBK'", "xml encoding='GBK'"},
        NormalizeCase{"blanks_round_equals_not_matched", "xml encoding = \"GBK\"", "xml encoding = \"GBK\""},
        NormalizeCase{"first_match_inside_other_attribute", "xml a=\"x encoding=\" encoding=\"GBK\"",
                      "xml a=\"x encoding=\"UTF-8\"GBK\""},
        NormalizeCase{"only_first_match_replaced", "xml encoding=\"GBK\" xencoding=\"B\"",
                      "xml encoding=\"UTF-8\" xencoding=\"B\""},
        NormalizeCase{"value_across_lines", "xml encoding=\"G\nB\"", "xml encoding=\"UTF-8\""},
        NormalizeCase{"ill_formed_bytes_replaced", "xml encoding=\"GBK\" note=\"\xC4\xE3\"",
                      "xml encoding=\"UTF-8\" note=\"\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const auto& info) { return std::string(info.param.name); });

// names_utf8 accepts only the ASCII spelling utf-8 in any letter case, with no trimming, no
// missing dash and no look-alike characters.
TEST(Declaration, OnlyTheAsciiSpellingsNameUtf8) {
  for (const char* value : {"UTF-8", "utf-8", "Utf-8", "uTf-8"}) EXPECT_TRUE(names_utf8(value)) << value;
  for (const char* value : {"UTF8", " UTF-8", "UTF-8 ", "UTF-16", "", "\xEF\xBD\x95TF-8",
                            "UTF\xE2\x80\x90"
                            "8",
                            "U\xEF\xAC\x80-8"}) {
    EXPECT_FALSE(names_utf8(value)) << value;
  }
}

// utf8_lossy keeps well-formed text and replaces each maximal ill-formed subpart with one U+FFFD.
TEST(Utf8, IllFormedSequencesBecomeOneReplacementEach) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8_lossy("a\xC3\xA9z"), "a\xC3\xA9z");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  // clang-format off
  EXPECT_EQ(utf8_lossy("\xE0\x80"), fffd + fffd);             // E0 needs A0..BF next
  EXPECT_EQ(utf8_lossy("\xE6\x96" "a"), fffd + "a");          // cut sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);  // surrogates are not UTF-8
  // clang-format on
  EXPECT_EQ(utf8_lossy("\xF4\x90\x80\x80"), fffd + fffd + fffd + fffd);
  EXPECT_EQ(utf8_lossy("\xC0\xAF\xFF"), fffd + fffd + fffd);
  // is_valid_utf8 only answers yes or no; a three-byte sequence cut after two bytes is invalid.
  EXPECT_TRUE(is_valid_utf8("\xE6\x95\xB0\xE6\x8D\xAE"));
  EXPECT_FALSE(is_valid_utf8("\xE6\x95"));
}

}  // namespace
}  // namespace kestrune
