/*
 * Checks decode_reply_text, which turns a reply body plus an optional Content-Type value into
 * UTF-8 text. The charset parameter, read through media_type_charset, picks an encoding by label
 * through encoding_for_label. A byte-order mark at the start overrides that choice and is
 * stripped. When no usable label is found the body is read as UTF-8. Malformed input becomes FFFD
 * in the output rather than failing.
 */
#include "update/text_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "update/encoding.h"
#include "update/media_type.h"

namespace kestrune::update {
namespace {

// The three bytes the decoders are expected to emit for each malformed or truncated unit.
const std::string FFFD = "\xEF\xBF\xBD";
const std::string GBK_VERSION = "\xB0\xE6\xB1\xBE";  // 版本 in GBK
// The output expected from GBK_VERSION; as input with no charset it also passes through unchanged.
const std::string UTF8_VERSION = "\xE7\x89\x88\xE6\x9C\xAC";

// One body case; a missing content_type means the reply had no Content-Type header at all.
struct BodyCase {
  std::string name;
  std::optional<std::string> content_type;
  std::string body;
  std::string expected;
};

// Prints the case name so failures name the row rather than its raw bytes.
std::ostream& operator<<(std::ostream& os, const BodyCase& c) { return os << c.name; }

class DecodeReplyText : public ::testing::TestWithParam<BodyCase> {};

// The string_view made below points into the parameter's own string, which lives for the whole
// test, so it stays valid across the call.
TEST_P(DecodeReplyText, GivesTheExpectedText) {
  const BodyCase& c = GetParam();
  std::optional<std::string_view> content_type;
  if (c.content_type) content_type = *c.content_type;
  EXPECT_EQ(decode_reply_text(content_type, c.body), c.expected);
}

// The rows show that a Content-Type that fails to parse counts as having no charset, so two GBK
// bytes come out as two FFFD. A missing slash, a missing semicolon, a space before "=", an
// unterminated quote, an empty subtype and a non-ASCII byte in any parameter each cause this
// failure. A bare "utf-16" label decodes little-endian. A BOM is removed only once.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeReplyText,
    ::testing::Values(
        // The label from the Content-Type.
        BodyCase{"no_content_type_is_utf8", std::nullopt, UTF8_VERSION, UTF8_VERSION},
        BodyCase{"no_charset_is_utf8", "application/json", UTF8_VERSION, UTF8_VERSION},
        BodyCase{"gbk", "application/json; charset=GBK", GBK_VERSION, UTF8_VERSION},
        BodyCase{"gbk_lower_case", "application/json;charset=gbk", GBK_VERSION, UTF8_VERSION},
        BodyCase{"gbk_quoted", "application/json; charset=\"GBK\"", GBK_VERSION, UTF8_VERSION},
        BodyCase{"parameter_name_any_case", "application/json; CharSet=Gbk", GBK_VERSION, UTF8_VERSION},
        BodyCase{"label_whitespace_ignored", "application/json; charset=\" \tgb2312 \"", GBK_VERSION, UTF8_VERSION},
        BodyCase{"charset_after_other_parameter", "text/plain; a=\"x;y\"; charset=x-gbk ", GBK_VERSION, UTF8_VERSION},
        BodyCase{"first_charset_counts", "text/plain; charset=gbk; charset=utf-8", GBK_VERSION, UTF8_VERSION},
        BodyCase{"unknown_label_is_utf8", "application/json; charset=no-such-thing", "a\xE9", "a" + FFFD},
        BodyCase{"no_slash_does_not_parse", "json; charset=gbk", "\xB0\xE6", FFFD + FFFD},
        BodyCase{"missing_semicolon_does_not_parse", "application/json charset=gbk", "\xB0\xE6", FFFD + FFFD},
        BodyCase{"space_before_equals_does_not_parse", "application/json; charset =gbk", "\xB0\xE6", FFFD + FFFD},
        BodyCase{"unterminated_quote_does_not_parse", "application/json; charset=\"gbk", "\xB0\xE6", FFFD + FFFD},
        BodyCase{"non_ascii_value_does_not_parse", "application/json; charset=gbk; x=\xE9", "\xB0\xE6", FFFD + FFFD},
        BodyCase{"empty_subtype_does_not_parse", "application/; charset=gbk", "\xB0\xE6", FFFD + FFFD},
        // Byte-order marks win over the label and are removed.
        BodyCase{"utf8_bom_removed", "application/json; charset=gbk", "\xEF\xBB\xBF{}", "{}"},
        BodyCase{"utf16le_bom", "application/json; charset=utf-8", std::string("\xFF\xFE{\0}\0", 6), "{}"},
        BodyCase{"utf16be_bom", std::nullopt, std::string("\xFE\xFF\0{\0}", 6), "{}"},
        BodyCase{"bom_only_once", std::nullopt, "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        // Decoders.
        BodyCase{"utf16_label_is_little_endian", "text/plain; charset=utf-16", std::string("a\0\x3D\xD8\x00\xDE", 6),
                 "a\xF0\x9F\x98\x80"},
        BodyCase{"utf16_lone_surrogates_and_odd_byte", "text/plain; charset=utf-16be",
                 std::string("\xD8\x00\0a\xDC\x00\0", 7), FFFD + "a" + FFFD + FFFD},
        BodyCase{"utf8_invalid_byte", std::nullopt,
                 "a\xFF"
                 "b",
                 "a" + FFFD + "b"},
        BodyCase{"utf8_truncated_sequence_at_end", std::nullopt, "a\xE2\x82", "a" + FFFD},
        BodyCase{"utf8_overlong_and_surrogate", std::nullopt, "\xC0\xAF\xED\xA0\x80", FFFD + FFFD + FFFD + FFFD + FFFD},
        BodyCase{"utf8_truncated_then_ascii", std::nullopt, "\xF0\x9F\x98x", FFFD + "x"},
        BodyCase{"latin1_is_windows_1252", "text/plain; charset=ISO-8859-1", "\xE9\x80", "\xC3\xA9\xE2\x82\xAC"},
        BodyCase{"shift_jis", "text/plain; charset=sjis", "\x82\xA0", "\xE3\x81\x82"},
        BodyCase{"iso_2022_jp", "text/plain; charset=iso-2022-jp", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},
        BodyCase{"euc_kr", "text/plain; charset=korean", "\xC7\xD1", "\xED\x95\x9C"},
        BodyCase{"big5", "text/plain; charset=big5", "\xAA\xA9", "\xE7\x89\x88"},
        BodyCase{"gbk_truncated_at_end", "text/plain; charset=gbk", "a\xB0", "a" + FFFD},
        BodyCase{"gbk_invalid_byte_skipped", "text/plain; charset=gbk",
                 "\xFF"
                 "a",
                 FFFD + "a"},
        BodyCase{"replacement_encoding", "text/plain; charset=iso-2022-kr", "anything", FFFD},
        BodyCase{"replacement_encoding_empty", "text/plain; charset=replacement", "", ""},
        BodyCase{"x_user_defined", "text/plain; charset=x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// One label of each of the standard's encodings, with the name it must find; decoding plain ASCII
// through each shows that iconv knows the name it is given.
struct LabelCase {
  // A label as it would appear in a charset parameter.
  std::string label;
  // The encoding name that label must resolve to.
  std::string encoding;
};

// Goes through one label for each encoding in the table and checks both the name found and that
// plain ASCII decodes to itself.
TEST(EncodingForLabel, FindsEveryEncodingAndDecodesAscii) {
  const LabelCase cases[] = {
      {"unicode-1-1-utf-8", "UTF-8"},
      {"866", "IBM866"},
      {"l2", "ISO-8859-2"},
      {"latin3", "ISO-8859-3"},
      {"iso-ir-110", "ISO-8859-4"},
      {"cyrillic", "ISO-8859-5"},
      {"asmo-708", "ISO-8859-6"},
      {"sun_eu_greek", "ISO-8859-7"},
      {"visual", "ISO-8859-8"},
      {"logical", "ISO-8859-8-I"},
      {"latin6", "ISO-8859-10"},
      {"iso885913", "ISO-8859-13"},
      {"iso8859-14", "ISO-8859-14"},
      {"l9", "ISO-8859-15"},
      {"iso-8859-16", "ISO-8859-16"},
      {"koi", "KOI8-R"},
      {"koi8-ru", "KOI8-U"},
      {"x-mac-roman", "macintosh"},
      {"tis-620", "windows-874"},
      {"x-cp1250", "windows-1250"},
      {"cp1251", "windows-1251"},
      {"us-ascii", "windows-1252"},
      {"cp1253", "windows-1253"},
      {"iso-8859-9", "windows-1254"},
      {"cp1255", "windows-1255"},
      {"cp1256", "windows-1256"},
      {"cp1257", "windows-1257"},
      {"cp1258", "windows-1258"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
      {"chinese", "GBK"},
      {"gb18030", "gb18030"},
      {"big5-hkscs", "Big5"},
      {"x-euc-jp", "EUC-JP"},
      {"csiso2022jp", "ISO-2022-JP"},
      {"windows-31j", "Shift_JIS"},
      {"windows-949", "EUC-KR"},
      {"unicodefffe", "UTF-16BE"},
      {"ucs-2", "UTF-16LE"},
      {"x-user-defined", "x-user-defined"},
  };
  for (const LabelCase& c : cases) {
    const Encoding* encoding = encoding_for_label(c.label);
    // ASSERT ends the test here so a missing label never leads to dereferencing null below.
    ASSERT_NE(encoding, nullptr) << c.label;
    EXPECT_EQ(encoding->name, c.encoding) << c.label;
    // UTF-16 encodings are skipped because three single bytes would be read as one code unit plus
    // an odd byte, never as "abc".
    if (encoding->name.starts_with("UTF-16")) continue;
    EXPECT_EQ(decode_text("abc", *encoding), "abc") << c.label;
  }
}

// Only leading and trailing ASCII whitespace (space, tab, LF, FF, CR) is trimmed and case is
// folded; anything else in the label makes it unknown.
TEST(EncodingForLabel, IgnoresCaseAndSurroundingWhitespaceOnly) {
  // These two lines dereference the result directly, so they rely on the labels being found.
  EXPECT_EQ(encoding_for_label(" \t\n\f\rGbK\r\n")->name, "GBK");
  EXPECT_EQ(encoding_for_label("UTF8")->name, "UTF-8");
  EXPECT_EQ(encoding_for_label("utf 8"), nullptr);
  EXPECT_EQ(encoding_for_label("\v utf-8"), nullptr);  // vertical tab is not ASCII whitespace
  EXPECT_EQ(encoding_for_label(""), nullptr);
  EXPECT_EQ(encoding_for_label("utf-7"), nullptr);
}

// A quoted value has backslash escapes removed, and every form without a charset parameter gives
// nullopt.
TEST(MediaTypeCharset, UnescapesQuotedValuesAndNeedsAParameter) {
  EXPECT_EQ(media_type_charset("text/plain; charset=\"a\\\"b\""), "a\"b");
  EXPECT_EQ(media_type_charset("text/plain"), std::nullopt);
  // A trailing semicolon with nothing after it still counts as having no parameter.
  EXPECT_EQ(media_type_charset("text/plain;"), std::nullopt);
  EXPECT_EQ(media_type_charset(""), std::nullopt);
}

}  // namespace
}  // namespace kestrune::update
