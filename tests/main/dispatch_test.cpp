/*
 * Tests dispatch_command from the page's side. FakeCall takes the place of the shell's window and
 * resolver and records every event and answer in one log, together with the thread each came from.
 * Unknown names must be rejected synchronously on the calling thread. splitter_file and
 * request_version must run on workers, so these tests wait with wait_for_answer under the hang
 * guard rather than expect a result when dispatch returns. Split inputs live in a TempFolder, and
 * version checks reach a loopback server that the HTTP proxy variables point to.
 */
#include "main/dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_call.h"
#include "loopback_http.h"
#include "temp_folder.h"

namespace kestrune::testing {
namespace {

// COUNTING is the first progress text the split job emits on the "percentage" event and DONE is
// the last. Tests compare them byte for byte, so any change to the job's wording must be made here
// too.
const std::string COUNTING = "请稍后……正在计算文件大小……";
const std::string DONE = "完成";

std::string part_notice(int number, const std::string& name) {
  return "请稍后……正在生成第" + std::to_string(number) + "个文件：" + name;
}

// Every event and answer of a task comes from a worker, never from the dispatching thread.
void expect_off_thread(const FakeCall& call, std::thread::id dispatching_thread) {
  // The log holds answers as well as events, so this check also covers the thread the resolver was
  // called on.
  for (const Entry& entry : call.log()) {
    EXPECT_NE(entry.thread, dispatching_thread) << "ran on the dispatching thread: " << entry.value;
  }
}

// ---------------------------------------------------------------------------------------------
// Names

struct UnknownName {
  // The label names the case in gtest output and test names, which may contain only letters,
  // digits and underscores. Raw names with blanks, NUL or non-ASCII bytes cannot be used for that.
  const char* label;
  std::string name;

  // Makes gtest print the label instead of the struct's bytes, which keeps the NUL and newline
  // cases readable in failure messages.
  friend void PrintTo(const UnknownName& param, std::ostream* out) { *out << param.label; }
};

class UnknownNameTest : public ::testing::TestWithParam<UnknownName> {};

// Each name differs from a known command only by letter case, a blank, a newline, a missing or
// extra character, or a NUL byte, so it is rejected only if matching compares the whole byte
// string exactly.
TEST_P(UnknownNameTest, IsRejectedOnTheSpotWithTheNameVerbatim) {
  FakeCall call;
  // The arguments would be valid for splitter_file, so a rejection can only come from the name. If
  // a near-miss were wrongly accepted, the answer would instead be an open failure sent from a
  // worker.
  dispatch_command(call.request(GetParam().name, Json::object({{"filePath", "/nowhere.xml"}})));

  // Handed over before dispatch_command returns, on the calling thread, with nothing else.
  const auto log = call.log();
  // The log is read right after the return, without waiting, which works only because the
  // rejection is synchronous. One entry also means no event came before it.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, Entry::Kind::rejected);
  // The name is echoed unchanged. For nul_inside, the 14-byte string is the 13 letters of
  // splitter_file plus the NUL, and the expected text must carry that NUL too.
  EXPECT_EQ(log[0].value, Json("command " + GetParam().name + " not found"));
  // Pins the rejection to the calling thread, the opposite of what expect_off_thread demands for
  // known commands.
  EXPECT_EQ(log[0].thread, std::this_thread::get_id());
}

// The lambda turns each label into the test name's suffix, for example
// Dispatch/UnknownNameTest.IsRejectedOnTheSpotWithTheNameVerbatim/nul_inside.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, UnknownNameTest,
    // clang-format off
    ::testing::Values(UnknownName{"empty", ""},
                      UnknownName{"capital_initial", "Splitter_file"},
                      UnknownName{"upper_case", "REQUEST_VERSION"},
                      UnknownName{"blank_before", " splitter_file"},
                      UnknownName{"blank_after", "request_version "},
                      UnknownName{"newline_after", "splitter_file\n"},
                      UnknownName{"missing_last", "splitter_fil"},
                      UnknownName{"missing_first", "equest_version"},
                      UnknownName{"extra_character", "splitter_files"},
                      UnknownName{"hyphen", "splitter-file"},
                      UnknownName{"same_length_other_bytes", "splitter_fild"},
                      UnknownName{"nul_inside", std::string("splitter_file\0", 14)},
                      UnknownName{"quote_and_backslash", "a\"b\\c"},
                      UnknownName{"chinese", "分割文件"}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.label); });

// The rendezvous has two parties: the job's first emit and this thread.
TEST(DispatchTest, ReturnsWhileTheSplitIsStillRunning) {
  TempFolder folder;
  const auto input = folder.write("data.xml", "<root/>");
  auto both_here = std::make_shared<Rendezvous>(2);
  // first_emit_meets makes the job's first emit block in the rendezvous until this thread arrives.
  FakeCall call(CallOptions{.first_emit_meets = both_here});

  dispatch_command(call.request("splitter_file", Json::object({{"filePath", input.string()}})));

  // The job waits in its first emit for this thread: had dispatch run it inline, we would
  // never get here before the hang guard.
  EXPECT_TRUE(both_here->arrive_and_wait());
  ASSERT_TRUE(call.wait_for_answer()) << "no answer";
  // This is the check that catches inline running. An inline job's emit would time out alone and
  // record false, while this thread's later arrival would still return true.
  EXPECT_TRUE(call.first_emit_met_partner());
  expect_off_thread(call, std::this_thread::get_id());
}

// ---------------------------------------------------------------------------------------------
// splitter_file: arguments

struct BadArguments {
  // error is only the part after ARG_ERROR.
  const char* label;
  Json arguments;
  std::string error;

  friend void PrintTo(const BadArguments& param, std::ostream* out) { *out << param.label; }
};

class BadArgumentsTest : public ::testing::TestWithParam<BadArguments> {};

// The full expected text is this prefix plus the case's error. For empty_object, the text ends in
// ": missing key".
const std::string ARG_ERROR = "invalid args `filePath` for command `splitter_file`: ";

// Bad arguments are answered from a worker, unlike unknown names, so the test waits. No payloads
// means validation runs before the job emits anything.
TEST_P(BadArgumentsTest, RejectWithTheArgumentErrorBeforeTheJob) {
  FakeCall call;
  dispatch_command(call.request("splitter_file", GetParam().arguments));

  const auto answer = call.wait_for_answer();
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_EQ(answer->kind, Entry::Kind::rejected);
  EXPECT_EQ(answer->value, Json(ARG_ERROR + GetParam().error));
  EXPECT_TRUE(call.payloads().empty()) << "the job sent progress";
  EXPECT_EQ(call.answer_count(), 1u);
  expect_off_thread(call, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(
    SplitterFile, BadArgumentsTest,
    ::testing::Values(
        BadArguments{"no_arguments", Json(nullptr), "missing key (the arguments are null, not an object)"},
        BadArguments{"arguments_array", Json::array({"/data.xml"}),
                     "missing key (the arguments are an array, not an object)"},
        BadArguments{"arguments_string", Json("/data.xml"), "missing key (the arguments are a string, not an object)"},
        BadArguments{"arguments_number", Json(5), "missing key (the arguments are a number, not an object)"},
        BadArguments{"empty_object", Json::object(), "missing key"},
        BadArguments{"other_key", Json::object({{"path", "/data.xml"}}), "missing key"},
        BadArguments{"key_letter_case", Json::object({{"filepath", "/data.xml"}}), "missing key"},
        BadArguments{"key_capital", Json::object({{"FilePath", "/data.xml"}}), "missing key"},
        BadArguments{"key_with_blank", Json::object({{"filePath ", "/data.xml"}}), "missing key"},
        BadArguments{"value_null", Json::object({{"filePath", nullptr}}), "expected a string, found null"},
        BadArguments{"value_true", Json::object({{"filePath", true}}), "expected a string, found a boolean"},
        BadArguments{"value_5", Json::object({{"filePath", 5}}), "expected a string, found a number"},
        BadArguments{"value_float", Json::object({{"filePath", 1.5}}), "expected a string, found a number"},
        BadArguments{"value_list", Json::object({{"filePath", Json::array({"/data.xml"})}}),
                     "expected a string, found an array"},
        BadArguments{"value_object", Json::object({{"filePath", Json::object({{"path", "/data.xml"}})}}),
                     "expected a string, found an object"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// splitter_file: the job

TEST(SplitterFileTest, SendsDoneBeforeAnsweringNullAndIgnoresFurtherKeys) {
  // The key is matched exactly, and the extra keys, one of them ill-typed, must neither cause a
  // rejection nor change the result.
  TempFolder folder;
  const std::string document = "<?xml version=\"1.0\"?>\n<ledger><entry>1</entry></ledger>\n";
  const auto input = folder.write("data.xml", document);
  FakeCall call;

  dispatch_command(call.request(
      "splitter_file", Json::object({{"filePath", input.string()}, {"FilePath", 5}, {"extra", Json::array()}})));

  const auto answer = call.wait_for_answer();
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_EQ(answer->kind, Entry::Kind::fulfilled);
  EXPECT_EQ(answer->value, Json(nullptr));

  const auto log = call.log();
  // The log should hold three events (counting, one part notice, done) and then the answer. A
  // document with a single entry yields exactly one part, data_1.xml, which holds the whole input
  // unchanged.
  ASSERT_EQ(log.size(), 4u);
  const std::vector<std::string> expected{COUNTING, part_notice(1, "data_1.xml"), DONE};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log[i].kind, Entry::Kind::event);
    EXPECT_EQ(log[i].event, "percentage");
    EXPECT_EQ(log[i].value, Json(expected[i])) << "event " << i;
  }
  EXPECT_EQ(log[3].kind, Entry::Kind::fulfilled) << "the answer must come after the last event";
  EXPECT_EQ(TempFolder::read(folder.path() / "data_1.xml"), document);
  expect_off_thread(call, std::this_thread::get_id());
}

struct FailedSplit {
  const char* label;
  std::optional<std::string> input;  // the input's bytes; none: no input file at all
  bool empty_path;                   // filePath "" instead of the input's path
  // fail_at_emit is the 1-based number of the emit at which the fake window throws; 0 means no
  // emit fails.
  std::size_t fail_at_emit;
  std::string failure;                // the start of the failure's text
  std::vector<std::string> progress;  // what the page receives before the answer

  friend void PrintTo(const FailedSplit& param, std::ostream* out) { *out << param.label; }
};

class FailedSplitTest : public ::testing::TestWithParam<FailedSplit> {};

// Error output is captured because a failed split must write its failure text to stderr as a full
// line, as well as reject the call with that text.
TEST_P(FailedSplitTest, IsReportedAndRejectedWithTheFailureText) {
  const FailedSplit& split = GetParam();
  TempFolder folder;
  std::string path = (folder.path() / "data.xml").string();
  if (split.input) folder.write("data.xml", *split.input);
  // For empty_path, the file exists but filePath is "". An empty string passes argument
  // validation, so the job starts and fails at opening instead of being rejected as an argument
  // error.
  if (split.empty_path) path.clear();
  FakeCall call(CallOptions{.fail_at_emit = split.fail_at_emit});

  ::testing::internal::CaptureStderr();
  dispatch_command(call.request("splitter_file", Json::object({{"filePath", path}})));
  const auto answer = call.wait_for_answer();
  const std::string error_output = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(answer) << "the failed split left the call pending";
  EXPECT_EQ(answer->kind, Entry::Kind::rejected);
  ASSERT_TRUE(answer->value.is_string());
  const std::string text = answer->value.get<std::string>();
  // rfind(prefix, 0) == 0 is a starts-with test, since failure texts carry details such as the
  // path or an offset after their fixed start.
  EXPECT_EQ(text.rfind(split.failure, 0), 0u) << text;
  EXPECT_NE(error_output.find(text + "\n"), std::string::npos) << error_output;

  std::vector<std::string> progress;
  // Expected texts go through Json(...).dump() so that both sides are compared with the same
  // escaping.
  for (const auto& payload : split.progress) progress.push_back(Json(payload).dump());
  EXPECT_EQ(call.payloads(), progress);
  // The answer must be the last entry, so no event may follow a rejection.
  EXPECT_EQ(call.log().back().kind, Entry::Kind::rejected);
  EXPECT_EQ(call.answer_count(), 1u);
  expect_off_thread(call, std::this_thread::get_id());
}

// first_emit_fails throws on COUNTING, so no event is recorded. done_emit_fails lets emits 1 and 2
// through and throws on the third, DONE. In nul_in_a_name, offset 10 is where "</abc" starts:
// "<r>\n" takes bytes 0–3, "<abc>" takes 4–8 and "t" takes 9.
INSTANTIATE_TEST_SUITE_P(
    SplitterFile, FailedSplitTest,
    ::testing::Values(
        FailedSplit{"missing_input", std::nullopt, false, 0, "Failed to open input file", {}},
        FailedSplit{"empty_path_starts_the_job", "<a/>", true, 0, "Failed to open input file", {}},
        FailedSplit{"syntax_error",
                    "<ledger><entry></ledgr></ledger>",
                    false,
                    0,
                    "XML syntax error",
                    {COUNTING, part_notice(1, "data_1.xml")}},
        // A NUL byte in a quoted name must not cut the text short on its way to the page.
        FailedSplit{"nul_in_a_name",
                    "<r>\n<abc>t</abc" + std::string(1, '\0') + ">\n</r>\n",
                    false,
                    0,
                    "XML syntax error at byte offset 10: end tag </abc\\x00> does not match the open element <abc>",
                    {COUNTING, part_notice(1, "data_1.xml")}},
        FailedSplit{"first_emit_fails", "<a/>", false, 1, "failed to emit message", {}},
        FailedSplit{
            "done_emit_fails", "<a/>", false, 3, "failed to emit message", {COUNTING, part_notice(1, "data_1.xml")}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SplitterFileTest, TwoSplitsRunAtTheSameTime) {
  TempFolder folder;
  const auto first_input = folder.write("first.xml", "<a><b/></a>");
  const auto second_input = folder.write("second.xml", "<c><d/></c>");
  // Each job's first event waits until the other job has sent its own.
  auto both_started = std::make_shared<Rendezvous>(2);
  FakeCall first(CallOptions{.first_emit_meets = both_started});
  FakeCall second(CallOptions{.first_emit_meets = both_started});

  dispatch_command(first.request("splitter_file", Json::object({{"filePath", first_input.string()}})));
  dispatch_command(second.request("splitter_file", Json::object({{"filePath", second_input.string()}})));

  for (const FakeCall* call : {&first, &second}) {
    const auto answer = call->wait_for_answer();
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(answer->kind, Entry::Kind::fulfilled);
    EXPECT_TRUE(call->first_emit_met_partner()) << "the jobs did not run at the same time";
    expect_off_thread(*call, std::this_thread::get_id());
  }
  // The first events came from different threads, so two workers ran the jobs.
  EXPECT_NE(first.log().front().thread, second.log().front().thread);
  EXPECT_EQ(TempFolder::read(folder.path() / "first_1.xml"), "<a><b/></a>");
  EXPECT_EQ(TempFolder::read(folder.path() / "second_1.xml"), "<c><d/></c>");
}

// ---------------------------------------------------------------------------------------------
// request_version

struct VersionCall {
  // The test compares only the answer; it does not interpret it. The table shows that an announced
  // 9.9.9 yields 200, while 0.1.1 or a hang-up yields 201, whatever the arguments.
  const char* label;
  Json arguments;
  std::optional<std::string> announced;  // the server's version; nothing: it hangs up at once
  std::string answer;                    // the answer as the page receives it, as JSON text

  friend void PrintTo(const VersionCall& param, std::ostream* out) { *out << param.label; }
};

// For example, "9.9.9" gives {"code":0,"data":"9.9.9","message":"ok"}. nullopt passes through,
// which makes the server hang up without a reply.
std::optional<std::string> reply_announcing(const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  return R"({"code":0,"data":")" + *version + R"(","message":"ok"})";
}

class VersionCallTest : public ::testing::TestWithParam<VersionCall> {};

TEST_P(VersionCallTest, AnswersTheBareNumberWhateverTheArguments) {
  const VersionCall& version = GetParam();
  // The server is shared by the whole process, so each case sets its own body and counts requests
  // as a difference from the count before.
  LoopbackHttpServer& server = update_server_as_proxy();
  server.set_body(reply_announcing(version.announced));
  const int requests_before = server.requests();
  FakeCall call;

  dispatch_command(call.request("request_version", version.arguments));

  const auto answer = call.wait_for_answer();
  ASSERT_TRUE(answer) << "no answer";
  EXPECT_EQ(answer->kind, Entry::Kind::fulfilled);
  EXPECT_EQ(answer->value.dump(), version.answer);
  EXPECT_TRUE(answer->value.is_number_integer());
  EXPECT_EQ(call.log().size(), 1u) << "request_version sends no event";
  // Each request_version call must make exactly one request, whether the server replies or hangs
  // up.
  EXPECT_EQ(server.requests() - requests_before, 1);
  expect_off_thread(call, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(
    RequestVersion, VersionCallTest,
    ::testing::Values(VersionCall{"no_arguments_other_version", Json(nullptr), "9.9.9", "200"},
                      VersionCall{"no_arguments_same_version", Json(nullptr), "0.1.1", "201"},
                      VersionCall{"no_arguments_no_reply", Json(nullptr), std::nullopt, "201"},
                      VersionCall{"empty_object", Json::object(), "9.9.9", "200"},
                      VersionCall{"split_arguments", Json::object({{"filePath", "/data.xml"}}), "9.9.9", "200"},
                      VersionCall{"array", Json::array({1, 2}), "9.9.9", "200"},
                      VersionCall{"string", Json("0.1.1"), "9.9.9", "200"},
                      VersionCall{"object_no_reply", Json::object({{"x", true}}), std::nullopt, "201"}),
    [](const auto& info) { return std::string(info.param.label); });

// A split that fails on a missing file must not stop either command from being served afterwards.
// The version answer 201 follows from the announced 0.1.1.
TEST(DispatchTest, ServesBothCommandsAfterAFailedSplit) {
  TempFolder folder;
  FakeCall failed;
  ::testing::internal::CaptureStderr();
  dispatch_command(
      failed.request("splitter_file", Json::object({{"filePath", (folder.path() / "missing.xml").string()}})));
  // The test waits for the failed answer before ending the capture, so the failure's stderr line
  // is caught in the capture and not printed.
  ASSERT_TRUE(failed.wait_for_answer()) << "no answer";
  ::testing::internal::GetCapturedStderr();

  const auto input = folder.write("data.xml", "<a/>");
  update_server_as_proxy().set_body(reply_announcing("0.1.1"));
  FakeCall split;
  FakeCall version;
  dispatch_command(split.request("splitter_file", Json::object({{"filePath", input.string()}})));
  dispatch_command(version.request("request_version", Json::object()));
  const auto split_answer = split.wait_for_answer();
  const auto version_answer = version.wait_for_answer();
  ASSERT_TRUE(split_answer && version_answer) << "no answer";
  EXPECT_EQ(split_answer->kind, Entry::Kind::fulfilled);
  EXPECT_EQ(version_answer->value, Json(201));
}

}  // namespace
}  // namespace kestrune::testing
