/*
 * Checks decode_response_data against a table of reply texts: each case either yields a
 * ResponseData whose code, data and message match, or yields a ResponseRejection. Rows are built
 * with accepts or rejects and passed to INSTANTIATE_TEST_SUITE_P, whose last argument makes each
 * row's name the test name. The table covers two shapes: the object form with exactly one each of
 * "code", "data" and "message", and the array form of exactly three elements in that order. It
 * also covers the code range, the string escape rules and what may surround the single value.
 */
#include "update/response_data.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::update {
namespace {

// One row of the table; code, data and message are compared only when accepted is true.
struct ReplyCase {
  std::string name;
  std::string text;
  // True when the text must decode; false when it must be turned down.
  bool accepted;
  // Expected code; the accepted rows use values from 0 to 255, and 256, negatives and -0 are
  // rejected.
  int code = 0;
  // Expected data after escapes are decoded and written out as UTF-8.
  std::string data;
  // Expected message, held in the same UTF-8 form as data.
  std::string message;
};

// Prints only the name, so a failing case is reported by name rather than by its raw, possibly
// binary, text.
std::ostream& operator<<(std::ostream& os, const ReplyCase& c) { return os << c.name; }

// Builds a row that must decode to the given code, data and message.
ReplyCase accepts(std::string name, std::string text, int code, std::string data, std::string message) {
  return {std::move(name), std::move(text), true, code, std::move(data), std::move(message)};
}
// The expected fields are left zero and empty because the test body returns before reading them on
// rejected rows.
ReplyCase rejects(std::string name, std::string text) { return {std::move(name), std::move(text), false, 0, "", ""}; }

std::string nested(int depth) { return std::string(depth, '[') + "{\"x\":\"\\ud800\"}" + std::string(depth, ']'); }

class DecodeResponseData : public ::testing::TestWithParam<ReplyCase> {};

// A rejected row only needs the rejection alternative; an accepted row must hold ResponseData and
// match all three fields.
TEST_P(DecodeResponseData, AcceptsOrRejectsAsTheRulesSay) {
  const ReplyCase& c = GetParam();
  ResponseDecodeResult result = decode_response_data(c.text);
  // Streams the text so a wrongly accepted reply shows what slipped through.
  if (!c.accepted) {
    EXPECT_TRUE(std::holds_alternative<ResponseRejection>(result)) << "accepted: " << c.text;
    return;
  }
  // get_if returns null when the variant holds the rejection, which the next assertion turns into
  // a failure.
  const auto* record = std::get_if<ResponseData>(&result);
  // The message after << is only evaluated when the assertion fails, that is when record is null
  // and the variant must hold a ResponseRejection, so std::get cannot throw here.
  ASSERT_NE(record, nullptr) << std::get<ResponseRejection>(result).reason;
  EXPECT_EQ(record->code, c.code);
  EXPECT_EQ(record->data, c.data);
  EXPECT_EQ(record->message, c.message);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeResponseData,
    ::testing::Values(
        // The object form.
        accepts("plain_object", R"({"code":0,"data":"0.1.1","message":""})", 0, "0.1.1", ""),
        accepts("any_order", R"({"message":"m","data":"0.1.2","code":7})", 7, "0.1.2", "m"),
        accepts("whitespace_everywhere", " \r\n\t{ \"code\" :\n200 ,\t\"data\"\r: \"v\" , \"message\" : \"ok\" }\n ",
                200, "v", "ok"),
        accepts("other_members_of_any_kind",
                R"({"a":null,"code":1,"b":[1,-2.5e+3,true,false,{"c":{}},[]],"data":"d","x":{"y":[{"z":"w"}]},)"
                R"("message":"m","n":-0.0E-1,"s":"\"\\\/\b\f\n\r\t\u00e9"})",
                1, "d", "m"),
        accepts("other_name_repeated", R"({"x":1,"x":2,"code":3,"data":"d","message":"m","x":[]})", 3, "d", "m"),
        accepts("deeply_nested_other_member", "{\"deep\":" + nested(100000) + R"(,"code":0,"data":"d","message":"m"})",
                0, "d", "m"),
        accepts("lone_surrogate_in_other_member",
                R"({"x":"\udc00","y":{"\ud800":[1]},"code":0,"data":"d","message":"m"})", 0, "d", "m"),
        accepts("escaped_member_name", R"({"code":0,"d\u0061ta":"0.1.1","message":""})", 0, "0.1.1", ""),
        accepts("escapes_in_data", R"({"code":0,"data":"0.1.\u0031","message":"\ud83d\ude00\n"})", 0, "0.1.1",
                "\xF0\x9F\x98\x80\n"),
        accepts("raw_utf8_in_strings", "{\"code\":0,\"data\":\"\xE7\x89\x88\",\"message\":\"\xEF\xBF\xBD\"}", 0,
                "\xE7\x89\x88", "\xEF\xBF\xBD"),
        accepts("code_255", R"({"code":255,"data":"","message":""})", 255, "", ""),
        accepts("code_zero_followed_by_whitespace", "{\"code\":0 ,\"data\":\"\",\"message\":\"\"}", 0, "", ""),
        rejects("missing_code", R"({"data":"d","message":"m"})"),
        rejects("missing_data", R"({"code":0,"message":"m"})"),
        rejects("missing_message", R"({"code":0,"data":"d"})"),
        rejects("empty_object", "{}"),
        rejects("version_only_under_other_case", R"({"code":0,"Data":"0.1.2","CODE":1,"message":""})"),
        rejects("repeated_code", R"({"code":0,"code":0,"data":"d","message":"m"})"),
        rejects("repeated_data_equal_values", R"({"code":0,"data":"d","data":"d","message":"m"})"),
        rejects("repeated_message", R"({"code":0,"data":"d","message":"m","message":"m"})"),
        rejects("trailing_comma_in_object", R"({"code":0,"data":"d","message":"m",})"),
        rejects("missing_colon", R"({"code" 0,"data":"d","message":"m"})"),
        rejects("unquoted_name", R"({code:0,"data":"d","message":"m"})"),
        rejects("malformed_other_member", R"({"x":[1,],"code":0,"data":"d","message":"m"})"),
        rejects("mismatched_brackets_in_other_member", R"({"x":[1},"code":0,"data":"d","message":"m"})"),
        rejects("leading_zero_in_other_member", R"({"x":01,"code":0,"data":"d","message":"m"})"),
        rejects("bad_literal_in_other_member", R"({"x":nul,"code":0,"data":"d","message":"m"})"),
        rejects("unclosed_other_member", R"({"code":0,"data":"d","message":"m","x":[[{"a":1})"),
        rejects("bad_escape_in_other_member", R"({"x":"\x","code":0,"data":"d","message":"m"})"),
        rejects("lone_surrogate_in_top_level_name", R"({"\ud800":1,"code":0,"data":"d","message":"m"})"),
        // The array form.
        accepts("array", R"([200,"0.1.2","ok"])", 200, "0.1.2", "ok"),
        accepts("array_with_whitespace", " [ 1 ,\n\"a\" , \"b\" ] ", 1, "a", "b"),
        rejects("empty_array", "[]"),
        rejects("array_of_one", "[0]"),
        rejects("array_of_two", R"([0,"d"])"),
        rejects("array_of_four", R"([0,"d","m",1])"),
        rejects("array_trailing_comma", R"([0,"d","m" , ])"),
        rejects("array_code_as_string", R"(["0","d","m"])"),
        rejects("array_missing_comma", R"([0 "d","m"])"),
        // code.
        rejects("code_256", R"({"code":256,"data":"","message":""})"),
        rejects("code_huge", R"({"code":99999999999999999999999,"data":"","message":""})"),
        rejects("code_negative", R"({"code":-1,"data":"","message":""})"),
        rejects("code_minus_zero", R"({"code":-0,"data":"","message":""})"),
        rejects("code_leading_zero", R"({"code":01,"data":"","message":""})"),
        rejects("code_fraction", R"({"code":1.0,"data":"","message":""})"),
        rejects("code_exponent", R"({"code":1e0,"data":"","message":""})"),
        rejects("code_capital_exponent", R"({"code":2E1,"data":"","message":""})"),
        rejects("code_string", R"({"code":"7","data":"","message":""})"),
        rejects("code_null", R"({"code":null,"data":"","message":""})"),
        rejects("code_true", R"({"code":true,"data":"","message":""})"),
        rejects("code_array", R"({"code":[1],"data":"","message":""})"),
        // data and message.
        rejects("data_null", R"({"code":0,"data":null,"message":""})"),
        rejects("data_number", R"({"code":0,"data":11,"message":""})"),
        rejects("data_array", R"({"code":0,"data":["0.1.1"],"message":""})"),
        rejects("message_object", R"({"code":0,"data":"","message":{}})"),
        rejects("message_lone_high_surrogate", R"({"code":0,"data":"","message":"\ud800"})"),
        rejects("message_high_then_non_low", R"({"code":0,"data":"","message":"\ud800\u0041"})"),
        rejects("message_high_then_plain", R"({"code":0,"data":"","message":"\ud800x"})"),
        rejects("data_lone_low_surrogate", R"({"code":0,"data":"\udc00","message":""})"),
        rejects("data_raw_control_character", "{\"code\":0,\"data\":\"a\tb\",\"message\":\"\"}"),
        rejects("data_invalid_escape", R"({"code":0,"data":"\a","message":""})"),
        rejects("data_short_unicode_escape", R"({"code":0,"data":"\u12","message":""})"),
        rejects("data_unterminated", R"({"code":0,"data":"0.1.1)"),
        // The whole text.
        rejects("empty_text", ""),
        rejects("whitespace_only", " \r\n\t"),
        rejects("null_text", "null"),
        rejects("number_text", "5"),
        rejects("true_text", "true"),
        rejects("string_text", R"("0.1.1")"),
        rejects("garbage_text", "<html>"),
        rejects("byte_order_mark_first", "\xEF\xBB\xBF{\"code\":0,\"data\":\"\",\"message\":\"\"}"),
        rejects("second_object", R"({"code":0,"data":"","message":""}{"code":0,"data":"","message":""})"),
        rejects("trailing_character", R"({"code":0,"data":"","message":""} x)"),
        rejects("form_feed_is_not_whitespace", "\f{\"code\":0,\"data\":\"\",\"message\":\"\"}"),
        rejects("truncated_object", R"({"code":0,"data":"")")),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace kestrune::update
