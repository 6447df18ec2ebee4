// What the reader makes of byte inputs, and how the writer puts the events back.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "splitter/system_message.h"
#include "test_support.h"

namespace kestrune::test {
namespace {

struct ReadCase {
  const char* name;
  std::string input;
  std::vector<Event> events;  // read before the end of input or the error
  bool error;
  std::string output;  // the written events
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

const std::string BOM = "\xEF\xBB\xBF";

const ReadCase READ_CASES[] = {
    // Kinds and their written forms.
    {"empty_input", "", {}, false, ""},
    {"blank_input", "   ", {text("   ")}, false, "   "},
    {"bom_dropped", BOM + "<r/>", {empty("r", 1)}, false, "<r/>"},
    {"bom_only_at_start", "<r/>" + BOM, {empty("r", 1), text(BOM)}, false, "<r/>" + BOM},
    {"utf16_mark_is_text", "\xFF\xFE<r/>", {text("\xFF\xFE"), empty("r", 1)}, false, "\xFF\xFE<r/>"},
    {"nested_with_whitespace",
     "<a>\n  <b/>\n</a>",
     {start("a", 1), text("\n  "), empty("b", 1), text("\n"), end("a")},
     false,
     "<a>\n  <b/>\n</a>"},
    {"end_tag_trailing_blanks_dropped", "<a >x</a\t >", {start("a ", 1), text("x"), end("a")}, false, "<a >x</a>"},
    {"end_tag_form_feed_dropped", "<a></a\f>", {start("a", 1), end("a")}, false, "<a></a>"},
    {"name_ends_at_tab_cr_lf",
     "<a\tx='1'><b\rc/><c\n></c></a>",
     {start("a\tx='1'", 1), empty("b\rc", 1), start("c\n", 1), end("c"), end("a")},
     false,
     "<a\tx='1'><b\rc/><c\n></c></a>"},
    {"form_feed_is_part_of_start_name", "<a\fb></a\fb>", {start("a\fb", 3), end("a\fb")}, false, "<a\fb></a\fb>"},
    {"open_at_end_is_no_error", "<r><a>", {start("r", 1), start("a", 1)}, false, "<r><a>"},
    {"tag_cut_in_quotes", "<r><a b='1", {start("r", 1), start("a b='1", 1)}, false, "<r><a b='1>"},
    {"tag_cut_after_quote", "<r><a b='1'", {start("r", 1), start("a b='1'", 1)}, false, "<r><a b='1'>"},
    {"empty_tag_cut", "<r><a/", {start("r", 1), empty("a", 1)}, false, "<r><a/>"},
    {"end_tag_cut", "<r></r  ", {start("r", 1), end("r")}, false, "<r></r>"},
    {"last_lt_dropped", "<r>x<", {start("r", 1), text("x")}, false, "<r>x"},
    {"gt_in_quotes", "<a b='x>y'>", {start("a b='x>y'", 1)}, false, "<a b='x>y'>"},
    {"quotes_do_not_close_each_other",
     "<a b=\"it's>\" c='say \"hi>\"'><x/>",
     {start("a b=\"it's>\" c='say \"hi>\"'", 1), empty("x", 1)},
     false,
     "<a b=\"it's>\" c='say \"hi>\"'><x/>"},
    {"empty_name", "<></>", {start("", 0), end("")}, false, "<></>"},
    {"blank_after_lt", "< a></>", {start(" a", 0), end("")}, false, "< a></>"},
    {"gt_right_after_lt_is_tag", "<>x</>", {start("", 0), text("x"), end("")}, false, "<>x</>"},
    {"several_roots", "<a/><b/>", {empty("a", 1), empty("b", 1)}, false, "<a/><b/>"},
    {"blank_only_end_name_kept_whole", "<\f></\f>", {start("\f", 1), end("\f")}, false, "<\f></\f>"},
    {"blank_end_name_closes_no_empty_name", "< ></ >", {start(" ", 0)}, true, "< >"},
    {"references_untouched",
     "<a>1 &lt; 2 &#x41;</a>",
     {start("a", 1), text("1 &lt; 2 &#x41;"), end("a")},
     false,
     "<a>1 &lt; 2 &#x41;</a>"},
    {"crlf_kept", "<a>\r\n</a>", {start("a", 1), text("\r\n"), end("a")}, false, "<a>\r\n</a>"},
    {"doctype_lower_case", "<!doctype  html>", {doctype("html")}, false, "<!DOCTYPE html>"},
    {"doctype_without_blank", "<!DOCTYPEhtml>", {doctype("html")}, false, "<!DOCTYPE html>"},
    {"doctype_blank_lines", "<!DocType\r\n\t r>", {doctype("r")}, false, "<!DOCTYPE r>"},
    {"doctype_subset",
     "<!DOCTYPE r [<!ELEMENT r (#PCDATA)>]><r/>",
     {doctype("r [<!ELEMENT r (#PCDATA)>]"), empty("r", 1)},
     false,
     "<!DOCTYPE r [<!ELEMENT r (#PCDATA)>]><r/>"},
    {"doctype_counts_only_angles",
     "<!DOCTYPE r [<!-- > -->]>",
     {doctype("r [<!-- > --"), text("]>")},
     false,
     "<!DOCTYPE r [<!-- > -->]>"},
    {"cdata_any_case", "<![cdata[a]]b]]>", {cdata("a]]b")}, false, "<![CDATA[a]]b]]>"},
    {"cdata_empty", "<![CDATA[]]>", {cdata("")}, false, "<![CDATA[]]>"},
    {"cdata_keeps_markup", "<![CDATA[<a>&</b>]]]>", {cdata("<a>&</b>]")}, false, "<![CDATA[<a>&</b>]]]>"},
    {"comment_with_double_dash", "<!-- a -- b -->", {comment(" a -- b ")}, false, "<!-- a -- b -->"},
    {"comment_empty", "<!---->", {comment("")}, false, "<!---->"},
    {"comment_gt_after_opening", "<!--> x -->", {comment("> x ")}, false, "<!--> x -->"},
    {"comment_three_dashes_open", "<!--->-->", {comment("->")}, false, "<!--->-->"},
    {"declaration",
     "<?xml version='1.0' encoding='GBK'?>",
     {declaration("xml version='1.0' encoding='GBK'")},
     false,
     "<?xml version='1.0' encoding='GBK'?>"},
    {"declaration_trailing_blank",
     "<?xml version='1.0' encoding = 'gbk' ?>",
     {declaration("xml version='1.0' encoding = 'gbk' ")},
     false,
     "<?xml version='1.0' encoding = 'gbk' ?>"},
    {"declaration_blank_only", "<?xml ?>", {declaration("xml ")}, false, "<?xml ?>"},
    {"declaration_after_root", "<r/><?xml\nv?>", {empty("r", 1), declaration("xml\nv")}, false, "<r/><?xml\nv?>"},
    {"instruction_stylesheet",
     "<?xml-stylesheet type='text/xsl' href='s.xsl'?>",
     {instruction("xml-stylesheet type='text/xsl' href='s.xsl'")},
     false,
     "<?xml-stylesheet type='text/xsl' href='s.xsl'?>"},
    {"instruction_bare_xml", "<?xml?>", {instruction("xml")}, false, "<?xml?>"},
    {"instruction_upper_xml",
     "<?XML version='1.0'?>",
     {instruction("XML version='1.0'")},
     false,
     "<?XML version='1.0'?>"},
    {"instruction_short", "<?a?>", {instruction("a")}, false, "<?a?>"},
    {"instruction_question_only", "<??\?>", {instruction("?")}, false, "<??\?>"},
    {"instruction_cut_after_question", "<r/><?pi x?", {empty("r", 1), instruction("pi x")}, false, "<r/><?pi x?>"},
    // Errors: the events before them are still delivered.
    {"end_tag_case_differs", "<A>x</a>", {start("A", 1), text("x")}, true, "<A>x"},
    {"end_tag_first", "</a>", {}, true, ""},
    {"end_tag_after_empty_root", "<r/></r>", {empty("r", 1)}, true, "<r/>"},
    {"end_tag_skips_open_element", "<r><a></r>", {start("r", 1), start("a", 1)}, true, "<r><a>"},
    {"end_tag_blank_before_name", "<a></ a>", {start("a", 1)}, true, "<a>"},
    {"end_tag_blank_inside_name", "<a></a b>", {start("a", 1)}, true, "<a>"},
    {"doctype_without_content", "<!DOCTYPE >", {}, true, ""},
    {"doctype_misspelt", "<!DOCTYPO r>", {}, true, ""},
    {"doctype_cut", "<!DOCTYPE r [<!ELEMENT r>", {}, true, ""},
    {"cdata_misspelt", "<![CDATA]]>", {}, true, ""},
    {"cdata_cut", "<r><![CDATA[abc]]", {start("r", 1)}, true, "<r>"},
    {"comment_single_dash", "<!-x-->", {}, true, ""},
    {"comment_cut", "<!-- x --", {}, true, ""},
    {"comment_three_dashes_is_not_closed", "<!--->", {}, true, ""},
    {"bang_unknown", "<!x>", {}, true, ""},
    {"bang_at_end", "<r><!", {start("r", 1)}, true, "<r>"},
    {"instruction_gt_inside", "<?pi a>b?>", {}, true, ""},
    {"instruction_empty", "<?>", {}, true, ""},
    {"instruction_question_mark_only", "<?\?>", {}, true, ""},
    {"instruction_cut_without_question", "<?pi", {}, true, ""},
};

class ReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCases, EventsAndWrittenForm) {
  const ReadCase& c = GetParam();
  const ReadOutcome outcome = read_all(c.input);
  EXPECT_EQ(outcome.events, c.events);
  EXPECT_EQ(outcome.failed, c.error) << outcome.error.message;
  EXPECT_EQ(written(outcome.events), c.output);
}

// Where the reads end must not matter: every block size gives the same events.
TEST_P(ReadCases, SameEventsWhateverTheReadSize) {
  const ReadCase& c = GetParam();
  for (std::size_t block = 1; block <= c.input.size(); ++block) {
    const ReadOutcome outcome = read_all(c.input, block);
    EXPECT_EQ(outcome.events, c.events) << "block size " << block;
    EXPECT_EQ(outcome.failed, c.error) << "block size " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(Reader, ReadCases, ::testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Constructs placed so that the 8192-byte refill falls at every byte of them.
struct BoundaryCase {
  const char* name;
  std::string construct;
  std::vector<Event> events;
};

void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

const BoundaryCase BOUNDARY_CASES[] = {
    {"quoted_gt", "<a b='x>y' c=\"p>'q\">", {start("a b='x>y' c=\"p>'q\"", 1)}},
    {"end_tag", "<r>t</r \t>", {start("r", 1), text("t"), end("r")}},
    {"cdata_brackets", "<![CDATA[a]]b]>]]]>", {cdata("a]]b]>]")}},
    {"comment_dashes", "<!-- x -- y ->-->", {comment(" x -- y ->")}},
    {"doctype_brackets", "<!DOCTYPE r [<!ENTITY e 'v'><!-- c -->]>", {doctype("r [<!ENTITY e 'v'><!-- c -->]")}},
    {"declaration", "<?xml version=\"1.0\"?>", {declaration("xml version=\"1.0\"")}},
};

class RefillBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(RefillBoundaries, ConstructAtEveryOffsetAroundTheRefill) {
  const BoundaryCase& c = GetParam();
  for (std::size_t lead = IO_BUFFER_SIZE - c.construct.size() - 1; lead <= IO_BUFFER_SIZE + 1; ++lead) {
    const std::string padding(lead, 'x');
    std::vector<Event> expected{text(padding)};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    const ReadOutcome outcome = read_all(padding + c.construct);
    ASSERT_FALSE(outcome.failed) << "lead " << lead << ": " << outcome.error.message;
    ASSERT_EQ(outcome.events, expected) << "lead " << lead;
  }
}

INSTANTIATE_TEST_SUITE_P(Reader, RefillBoundaries, ::testing::ValuesIn(BOUNDARY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, LongEventsSpanningManyRefillsArriveWhole) {
  const std::string long_text(3 * IO_BUFFER_SIZE + 5, 't');
  const std::string long_value(2 * IO_BUFFER_SIZE, '>');
  const std::string input = "<r a='" + long_value + "'>" + long_text + "<!--" + long_text + "--></r>";
  const ReadOutcome outcome = read_all(input);
  ASSERT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.events,
            (std::vector<Event>{start("r a='" + long_value + "'", 1), text(long_text), comment(long_text), end("r")}));
  EXPECT_EQ(written(outcome.events), input);
}

// Start tags of several buffers whose quoted runs, of one kind or both, start and end anywhere
// in the 64-byte words and across refills and hold ">" and the other quote: the tag ends at the
// one ">" written outside quotes, or at the end of the input inside an open run.
TEST(Reader, LongTagsWithQuotesOfBothKindsAcrossRefills) {
  struct Case {
    const char* name;
    std::string quotes;                // the kinds used
    double open_chance, close_chance;  // per byte, outside and inside a run
  } cases[] = {
      // clang-format off
      {"both_kinds_short_runs", "'\"", 0.3, 0.3},
      {"both_kinds_long_runs", "'\"", 0.3, 0.002},
      {"double_quotes_only", "\"", 0.3, 0.3},
      {"apostrophes_only_long_runs", "'", 0.05, 0.01},
      {"rare_quotes", "'\"", 0.001, 0.5},
      // clang-format on
  };
  std::mt19937 random(5);
  const auto chance = [&random](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
  for (const Case& c : cases) {
    std::string body = "t ";
    char open = 0;
    while (body.size() < 3 * IO_BUFFER_SIZE || open) {
      if (!open && chance(c.open_chance)) {
        open = c.quotes[random() % c.quotes.size()];
        body += open;
      } else if (open && chance(c.close_chance)) {
        body += open;
        open = 0;
      } else if (open) {  // ">", "x" or the other kind of quote, if the case uses it
        const std::string inside = ">x" + std::string(c.quotes.size() > 1 ? 1 : 0, open == '"' ? '\'' : '"');
        body += inside[random() % inside.size()];
      } else {
        body += "x "[random() % 2];
      }
    }
    const std::string cut = body + " z='>\"";
    for (const std::size_t block : {IO_BUFFER_SIZE, std::size_t{1000}, std::size_t{63}, std::size_t{1}}) {
      EXPECT_EQ(read_all("<" + body + "><x/>", block).events, (std::vector<Event>{start(body, 1), empty("x", 1)}))
          << c.name << ", block " << block;
      EXPECT_EQ(read_all("<" + cut, block).events, std::vector<Event>{start(cut, 1)}) << c.name << ", block " << block;
    }
  }
}

TEST(Reader, ErrorsTellWhereTheConstructBegins) {
  struct Case {
    std::string input;
    std::uint64_t offset;
    std::string message;
  } cases[] = {
      {"<r>\n  <a>x</b>", 10, "end tag </b> does not match the open element <a>"},
      {"<r/>  </r>", 6, "end tag </r> closes no open element"},
      {std::string(10000, ' ') + "<!x>", 10000, "\"<!\" followed by neither \"[CDATA[\", \"--\" nor \"DOCTYPE\""},
      {"<r><!-- open", 3, "comment not closed by \"-->\""},
      {"<?pi a>b?>", 0, "processing instruction not closed by \"?>\""},
  };
  for (const Case& c : cases) {
    const ReadOutcome outcome = read_all(c.input);
    ASSERT_TRUE(outcome.failed) << c.input;
    EXPECT_EQ(outcome.error.offset, c.offset) << c.input;
    EXPECT_EQ(outcome.error.message, c.message);
  }
}

// Names in messages show their control bytes as \xHH, after the cut to 64 input bytes.
TEST(Reader, ControlBytesInQuotedNamesAreEscaped) {
  using namespace std::string_literals;
  const std::string n63(63, 'n'), n64(64, 'n');
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  } cases[] = {
      {"plain_names_unchanged", "<r><a>x</b>", "end tag </b> does not match the open element <a>"},
      {"nul_in_end_name", "<r>\n<abc>t</abc\0>\n</r>\n"s, "end tag </abc\\x00> does not match the open element <abc>"},
      {"form_feed_in_open_name", "<a\f></a>", "end tag </a> does not match the open element <a\\x0C>"},
      {"form_feed_inside_end_name", "<a></a\fb>", "end tag </a\\x0Cb> does not match the open element <a>"},
      {"tab_in_end_name", "<a\tb></a\tb>", "end tag </a\\x09b> does not match the open element <a>"},
      {"closes_nothing", "</\x01\x1F>", "end tag </\\x01\\x1F> closes no open element"},
      {"del_escaped_other_bytes_kept", "<a></a\x7F~ \\\xC3\xA9>",
       "end tag </a\\x7F~ \\\xC3\xA9> does not match the open element <a>"},
      {"cut_keeps_control_byte_at_64", "<a></" + n63 + "\fzz>",
       "end tag </" + n63 + "\\x0C...> does not match the open element <a>"},
      {"cut_drops_control_byte_past_64", "<a></" + n64 + "\0>"s,
       "end tag </" + n64 + "...> does not match the open element <a>"},
      {"long_open_name_cut_then_escaped", "<" + n63 + "\x02xyz></b>",
       "end tag </b> does not match the open element <" + n63 + "\\x02...>"},
  };
  for (const Case& c : cases) {
    const ReadOutcome outcome = read_all(c.input);
    ASSERT_TRUE(outcome.failed) << c.name;
    EXPECT_EQ(outcome.error.message, c.message) << c.name;
  }
}

TEST(Reader, EveryCallAfterTheEndOrAnErrorIsTheEndOfInput) {
  for (const char* input : {"<r/>", "</r>"}) {
    XmlPullReader reader(memory_file(input));
    std::string buffer;
    while (true) {
      const std::optional<XmlEvent> event = reader.read_event(buffer);
      buffer.clear();
      if (!event || event->kind == XmlEventKind::end_of_input) break;
    }
    for (int i = 0; i < 3; ++i) {
      const std::optional<XmlEvent> event = reader.read_event(buffer);
      ASSERT_TRUE(event.has_value());
      EXPECT_EQ(event->kind, XmlEventKind::end_of_input);
    }
  }
}

// A pipe may deliver the first bytes one at a time; the look for a byte-order mark must then
// still fill the buffer no further than its end.
TEST(Reader, InputArrivingInDribsAndDrabs) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string rest = "r>" + std::string(IO_BUFFER_SIZE + 100, 'x') + "</r>";
  std::thread writer([&] {
    (void)!::write(ends[1], "<", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (std::size_t done = 0; done < rest.size();) {
      const ssize_t n = ::write(ends[1], rest.data() + done, rest.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  XmlPullReader reader{UniqueFd(ends[0])};
  std::vector<Event> events;
  std::string buffer;
  for (;;) {
    buffer.clear();
    const std::optional<XmlEvent> event = reader.read_event(buffer);
    ASSERT_TRUE(event.has_value()) << reader.error().message;
    if (event->kind == XmlEventKind::end_of_input) break;
    events.push_back({event->kind, std::string(event->content), event->name_length});
  }
  writer.join();
  EXPECT_EQ(events, (std::vector<Event>{start("r", 1), text(std::string(IO_BUFFER_SIZE + 100, 'x')), end("r")}));
}

// A read that fails part-way (a non-blocking pipe running dry while its writer stays open) is
// the error wherever it falls: neither the end of the input nor the construct it cut short.
TEST(Reader, ReadFailingPartWayIsTheError) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Event> events;
  } cases[] = {
      {"at_start", "", {}},
      {"between_events", "<r>", {start("r", 1)}},
      {"in_text", "<r>x", {start("r", 1)}},
      {"after_lt", "<r><", {start("r", 1)}},
      {"in_start_tag_quote", "<r><a b='1", {start("r", 1)}},
      {"in_end_tag", "<r></r", {start("r", 1)}},
      {"after_bang", "<r><!", {start("r", 1)}},
      {"in_cdata_keyword", "<r><![CDA", {start("r", 1)}},
      {"in_comment", "<r><!-- x", {start("r", 1)}},
      {"after_doctype_keyword", "<!DOCTYPE", {}},
      {"in_doctype", "<!DOCTYPE r [", {}},
      {"in_instruction", "<?pi", {}},
  };
  const std::string message = "failed to read the input: " + system_message(EAGAIN);
  for (const Case& c : cases) {
    for (const std::size_t block : {std::size_t{1}, IO_BUFFER_SIZE}) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
      const UniqueFd writer(ends[1]);
      ASSERT_EQ(::write(ends[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
      XmlPullReader reader{UniqueFd(ends[0]), block};
      const ReadOutcome outcome = read_all(reader);
      EXPECT_EQ(outcome.events, c.events) << c.name << ", block " << block;
      ASSERT_TRUE(outcome.failed) << c.name << ", block " << block;
      EXPECT_EQ(outcome.error.offset, c.input.size()) << c.name << ", block " << block;
      EXPECT_EQ(outcome.error.message, message) << c.name << ", block " << block;
    }
  }
}

TEST(Reader, FailedReadIsAnError) {
  // Reading a directory fails with EISDIR: a real read failure of the input.
  UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  XmlPullReader reader(std::move(directory));
  std::string buffer;
  EXPECT_FALSE(reader.read_event(buffer).has_value());
  EXPECT_EQ(reader.error().offset, 0u);
  EXPECT_EQ(reader.error().message, "failed to read the input: Is a directory");
}

}  // namespace
}  // namespace kestrune::test
