// Whole split jobs on generated inputs: the parts, the progress texts and the failures.
#include "splitter/split_job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "splitter/progress_texts.h"
#include "test_support.h"

namespace kestrune::test {
namespace {

namespace fs = std::filesystem;

struct JobOutcome {
  std::vector<std::string> messages;
  std::optional<std::string> failure;
};

// Runs a job; the sink records every text and throws at the text numbered `fail_at`.
JobOutcome run_job(const std::string& path, std::optional<std::size_t> fail_at = std::nullopt) {
  JobOutcome outcome;
  try {
    splitter_file(path, [&](const std::string& text) {
      if (fail_at && outcome.messages.size() == *fail_at) throw std::runtime_error("window is gone");
      outcome.messages.push_back(text);
    });
  } catch (const SplitError& error) {
    outcome.failure = error.what();
  }
  return outcome;
}

std::string counting() { return std::string(COUNTING_NOTICE); }
std::string part(std::uint64_t number, const std::string& name) { return PART_NOTICE.text(number, name); }
std::string done() { return std::string(DONE_NOTICE); }

std::string repeat(std::string_view unit, std::size_t times) {
  std::string bytes;
  bytes.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) bytes += unit;
  return bytes;
}

const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string ROOT = "<root xmlns=\"urn:ledger\" period=\"2023\">";

// ---- One-part jobs: the copy and its head -------------------------------------------------------

struct SmallCase {
  const char* name;
  std::string input;
  std::string part;  // the only part
};

void PrintTo(const SmallCase& c, std::ostream* out) { *out << c.name; }

const SmallCase SMALL_CASES[] = {
    {"empty_input", "", ""},
    {"bom_dropped", "\xEF\xBB\xBF<r>\n</r>", "<r>\n</r>"},
    {"gbk_declaration_rewritten_characters_kept",
     "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<r>\xD5\xCB\xB2\xBE</r>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\xD5\xCB\xB2\xBE</r>\n"},
    {"utf8_declaration_kept", "<?xml version='1.0' encoding='utf-8'?><r/>", "<?xml version='1.0' encoding='utf-8'?><r/>"},
    {"single_quoted_encoding_kept", "<?xml version='1.0' encoding='GBK'?><r/>", "<?xml version='1.0' encoding='GBK'?><r/>"},
    {"utf8_without_dash_rewritten", "<?xml encoding=\"UTF8\"?><r/>", "<?xml encoding=\"UTF-8\"?><r/>"},
    {"later_declaration_rewritten_where_it_stands",
     "<r>\n<?xml version=\"1.0\" encoding=\"latin1\"?>\n</r>",
     "<r>\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n</r>"},
    {"prolog_copied", "<!DOCTYPE r><!-- c --><?pi x?>\n<r><![CDATA[<&>]]></r>", "<!DOCTYPE r><!-- c --><?pi x?>\n<r><![CDATA[<&>]]></r>"},
    {"open_elements_at_end_are_no_error", "<r><a>text", "<r><a>text"},
    {"end_tag_blanks_dropped", "<r>\r\n</r \r\n>", "<r>\r\n</r>"},
    // Apostrophes exactly 64 bytes apart must not hide each other: the double quote between
    // them is quoted, so the "/>" in the value of b lies inside quotes and ends no element.
    {"apostrophes_a_block_apart", "<r><t a='\"" + std::string(62, 'p') + "' b=\"x/>y\">v</t></r>",
     "<r><t a='\"" + std::string(62, 'p') + "' b=\"x/>y\">v</t></r>"},
};

class SmallJobs : public ::testing::TestWithParam<SmallCase> {};

TEST_P(SmallJobs, OnePartHoldsTheCopy) {
  const SmallCase& c = GetParam();
  TempDir dir;
  write_file(dir.file("ledger.xml"), c.input);
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{counting(), part(1, "ledger_1.xml"), done()}));
  EXPECT_EQ(read_file(dir.file("ledger_1.xml")), c.part);
  EXPECT_FALSE(fs::exists(dir.file("ledger_2.xml")));
  EXPECT_EQ(read_file(dir.file("ledger.xml")), c.input);
}

INSTANTIATE_TEST_SUITE_P(SplitJob, SmallJobs, ::testing::ValuesIn(SMALL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitJob, PartsAreNamedAfterTheInputsStem) {
  struct Case {
    const char* input;
    const char* first_part;
  } cases[] = {{"a.b.xml", "a.b_1.xml"}, {"data", "data_1.xml"}, {".xml", ".xml_1.xml"}, {"账簿.XML", "账簿_1.xml"}};
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file(c.input), "<r/>");
    const JobOutcome outcome = run_job(dir.file(c.input));
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.messages[1], part(1, c.first_part));
    EXPECT_EQ(read_file(dir.file(c.first_part)), "<r/>");
  }
}

// ---- Splits ------------------------------------------------------------------------------------

// A declaration line, the root's start tag on a line of its own, `children` lines and the
// root's end tag without a final LF.
std::string line_per_child_input(std::string_view child, std::size_t children) {
  std::string input = DECLARATION + "\n" + ROOT + "\n";
  input += repeat(std::string(child) + "\n", children);
  input += "</root>";
  return input;
}

struct WorkedExample {
  const char* name;
  std::string child;
  std::size_t children;
  std::size_t children_in_first_part;
};

void PrintTo(const WorkedExample& c, std::ostream* out) { *out << c.name; }

class WorkedExamples : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, SplitWhereTheLineCountSays) {
  const WorkedExample& c = GetParam();
  TempDir dir;
  const std::string line = c.child + "\n";
  write_file(dir.file("ledger.xml"), line_per_child_input(c.child, c.children));

  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(outcome.messages,
            (std::vector<std::string>{counting(), part(1, "ledger_1.xml"), part(2, "ledger_2.xml"), done()}));

  // The first part ends with its last child's end tag directly followed by the root's end tag;
  // the line break after that child opens the second part, right after its head.
  const std::string first = DECLARATION + "\n" + ROOT + "\n" + repeat(line, c.children_in_first_part - 1) + c.child +
                            "</root>";
  const std::string second =
      DECLARATION + ROOT + "\n" + repeat(line, c.children - c.children_in_first_part) + "</root>";
  EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == first) << "first part differs";
  EXPECT_TRUE(read_file(dir.file("ledger_2.xml")) == second) << "second part differs";
  EXPECT_FALSE(fs::exists(dir.file("ledger_3.xml")));
}

INSTANTIATE_TEST_SUITE_P(SplitJob, WorkedExamples,
                         ::testing::Values(
                             // 5,000,003 lines: 2,499,999 and 2,500,001 children.
                             WorkedExample{"one_element_per_line", "<c>x</c>", 5'000'000, 2'499'999},
                             // 3,000,003 lines of three elements each: 833,333 children, then the rest.
                             WorkedExample{"three_elements_per_line", "<c><g>1</g><g>2</g></c>", 3'000'000, 833'333}),
                         [](const auto& info) { return std::string(info.param.name); });

// An input of one line: parts end after every direct child at which they hold 2,500,000
// elements, however little input remains.
std::string one_line_input(std::size_t children, std::string_view tail = "") {
  return DECLARATION + ROOT + repeat("<c></c>", children) + std::string(tail) + "</root>";
}

TEST(SplitJob, OneLineInputSplitsEvenNearItsEnd) {
  struct Case {
    std::size_t children;
    std::string second_part;
  } cases[] = {
      {2'500'001, DECLARATION + ROOT + "<c></c><c></c></root>"},
      {2'499'999, DECLARATION + ROOT + "</root>"},  // the root's last child ended the first part
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("ledger.xml"), one_line_input(c.children));
    const JobOutcome outcome = run_job(dir.file("ledger.xml"));
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.messages.size(), 4u);
    EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == DECLARATION + ROOT + repeat("<c></c>", 2'499'999) + "</root>");
    EXPECT_EQ(read_file(dir.file("ledger_2.xml")), c.second_part);
  }
}

TEST(SplitJob, OlderPartsBeyondTheNewOnesStay) {
  TempDir dir;
  write_file(dir.file("ledger.xml"), one_line_input(2'500'001));
  for (int i = 1; i <= 5; ++i) write_file(dir.file("ledger_" + std::to_string(i) + ".xml"), "old part, much longer than the new second one");
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(read_file(dir.file("ledger_2.xml")), DECLARATION + ROOT + "<c></c><c></c></root>");
  for (int i = 3; i <= 5; ++i) {
    EXPECT_EQ(read_file(dir.file("ledger_" + std::to_string(i) + ".xml")), "old part, much longer than the new second one");
  }
}

TEST(SplitJob, EmptyElementChildrenNeverSplit) {
  TempDir dir;
  const std::string input = "<r>" + repeat("<c/>", 2'600'000) + "</r>";
  write_file(dir.file("ledger.xml"), input);
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(outcome.messages.size(), 3u);
  EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == input);
}

TEST(SplitJob, NoRootStartTagWithoutAStartTagBeforeTheSplit) {
  // An empty-element tag comes first, so nothing is saved as the root: the second part gets
  // no root start tag and the first no added end tag.
  TempDir dir;
  write_file(dir.file("ledger.xml"), "<first/><r>" + repeat("<c></c>", 2'500'000) + "</r>");
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  // The empty-element tag and "<r>" count too: the part is full after 2,499,998 children.
  EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == "<first/><r>" + repeat("<c></c>", 2'499'998));
  EXPECT_EQ(read_file(dir.file("ledger_2.xml")), "<c></c><c></c></r>");
}

// ---- Failures ------------------------------------------------------------------------------------

TEST(SplitJob, InputThatCannotBeOpenedSendsNothing) {
  TempDir dir;
  fs::create_directory(dir.file("folder.xml"));
  write_file(dir.file("file"), "x");
  struct Case {
    std::string path;
    std::string failure;
  } cases[] = {
      {dir.file("missing.xml"), "Failed to open input file: No such file or directory"},
      {"", "Failed to open input file: No such file or directory"},
      {dir.file("folder.xml"), "Failed to open input file: Is a directory"},
      {dir.file("file") + "/ledger.xml", "Failed to open input file: Not a directory"},
  };
  for (const Case& c : cases) {
    const JobOutcome outcome = run_job(c.path);
    EXPECT_EQ(outcome.failure, c.failure) << c.path;
    EXPECT_TRUE(outcome.messages.empty());
  }
  EXPECT_FALSE(fs::exists(dir.file("missing_1.xml")));
  EXPECT_FALSE(fs::exists(dir.file("folder_1.xml")));
}

// The job must not wait on a file that never ends or never opens; a watchdog ends the test
// process instead of letting a regression hang the suite.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
};

TEST(SplitJob, InputThatIsNoRegularFileIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir.file("device.xml"));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const UniqueFd socket_file(listener);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.file("socket.xml");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const Watchdog watchdog(60);
  for (const char* name : {"fifo.xml", "device.xml", "socket.xml"}) {
    const JobOutcome outcome = run_job(dir.file(name));
    EXPECT_EQ(outcome.failure, "Failed to open input file: not a regular file") << name;
    EXPECT_TRUE(outcome.messages.empty()) << name;
  }
  EXPECT_FALSE(fs::exists(dir.file("fifo_1.xml")));
}

// A part path that leads back to the input, however it gets there, is refused before anything
// is written to it: the input stays as it was.
TEST(SplitJob, PartFileThatIsTheInputIsRefused) {
  const std::string two_parts = one_line_input(2'500'001);
  struct Case {
    const char* name;
    std::string input;
    const char* part;  // made a link to the input
    enum class Link { symbolic, hard, through_folder } link;
    std::vector<std::string> messages;
  } cases[] = {
      {"symbolic_link", "<r><a>precious</a></r>", "ledger_1.xml", Case::Link::symbolic, {counting()}},
      {"hard_link", "<r><a>precious</a></r>", "ledger_1.xml", Case::Link::hard, {counting()}},
      {"link_through_a_folder", "<r><a>precious</a></r>", "ledger_1.xml", Case::Link::through_folder, {counting()}},
      {"second_part", two_parts, "ledger_2.xml", Case::Link::symbolic, {counting(), part(1, "ledger_1.xml")}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = dir.file("ledger.xml");
    write_file(input, c.input);
    if (c.link == Case::Link::hard) {
      fs::create_hard_link(input, dir.file(c.part));
    } else if (c.link == Case::Link::through_folder) {
      fs::create_directory_symlink(".", dir.file("here"));
      fs::create_symlink("here/ledger.xml", dir.file(c.part));
    } else {
      fs::create_symlink("ledger.xml", dir.file(c.part));
    }
    const JobOutcome outcome = run_job(input);
    EXPECT_EQ(outcome.failure, "Failed to create output file: the part file is the input file") << c.name;
    EXPECT_EQ(outcome.messages, c.messages) << c.name;
    EXPECT_TRUE(read_file(input) == c.input) << c.name << ": the input changed";
    if (c.messages.size() == 2) {  // the part before it was closed complete
      EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == DECLARATION + ROOT + repeat("<c></c>", 2'499'999) + "</root>");
    }
  }
}

// A later part path that leads to an earlier part would overwrite that complete part.
TEST(SplitJob, PartFileThatIsAnEarlierPartIsRefused) {
  TempDir dir;
  write_file(dir.file("ledger.xml"), one_line_input(2'500'001));
  fs::create_symlink("ledger_1.xml", dir.file("ledger_2.xml"));
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  EXPECT_EQ(outcome.failure, "Failed to create output file: the part file is an earlier part of this split");
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{counting(), part(1, "ledger_1.xml")}));
  EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == DECLARATION + ROOT + repeat("<c></c>", 2'499'999) + "</root>");
}

// A FIFO or a device where a part belongs is neither waited on nor written to.
TEST(SplitJob, PartPathThatIsNoRegularFileIsRefused) {
  const Watchdog watchdog(60);
  for (const char* kind : {"fifo", "fifo_being_read", "device"}) {
    TempDir dir;
    const std::string input = dir.file("ledger.xml");
    write_file(input, "<r/>");
    const std::string part_path = dir.file("ledger_1.xml");
    UniqueFd reader;
    if (std::string_view(kind) == "device") {
      fs::create_symlink("/dev/null", part_path);
    } else {
      ASSERT_EQ(::mkfifo(part_path.c_str(), 0600), 0);
      if (std::string_view(kind) == "fifo_being_read") {
        reader = UniqueFd(::open(part_path.c_str(), O_RDONLY | O_NONBLOCK));
        ASSERT_TRUE(reader.valid());
      }
    }
    const JobOutcome outcome = run_job(input);
    EXPECT_EQ(outcome.failure, "Failed to create output file: not a regular file") << kind;
    EXPECT_EQ(outcome.messages, std::vector<std::string>{counting()}) << kind;
    if (reader.valid()) {
      char byte;
      EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "something was written into the FIFO";
    }
    EXPECT_EQ(read_file(input), "<r/>");
  }
}

TEST(SplitJob, InputGoneBeforeTheSecondReadFailsToOpen) {
  TempDir dir;
  const std::string input = dir.file("ledger.xml");
  write_file(input, "<r/>");
  std::vector<std::string> messages;
  try {
    splitter_file(input, [&](const std::string& text) {
      messages.push_back(text);
      fs::remove(input);  // the count still reads the open file; the second open finds nothing
    });
    FAIL() << "no failure";
  } catch (const SplitError& error) {
    EXPECT_STREQ(error.what(), "Failed to open input file: No such file or directory");
  }
  EXPECT_EQ(messages, std::vector<std::string>{counting()});
}

TEST(SplitJob, PartFileThatCannotBeCreated) {
  struct Case {
    const char* blocked;  // a folder in the way of this part
    std::string input;
    std::vector<std::string> messages;
  } cases[] = {
      {"ledger_1.xml", "<r/>", {counting()}},
      {"ledger_2.xml", one_line_input(2'500'001), {counting(), part(1, "ledger_1.xml")}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("ledger.xml"), c.input);
    fs::create_directory(dir.file(c.blocked));
    const JobOutcome outcome = run_job(dir.file("ledger.xml"));
    EXPECT_EQ(outcome.failure, "Failed to create output file: Is a directory");
    EXPECT_EQ(outcome.messages, c.messages);
    if (c.messages.size() == 2) {  // the part before it was closed complete
      EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == DECLARATION + ROOT + repeat("<c></c>", 2'499'999) + "</root>");
    }
  }
}

TEST(SplitJob, FailingSinkEndsTheJobAtEachMessage) {
  const std::string small = DECLARATION + "<r><a/></r>";
  const std::string two_parts = one_line_input(2'500'001);
  struct Case {
    std::string input;
    std::size_t fail_at;
    std::vector<std::pair<std::string, std::string>> parts;  // file, contents afterwards
  } cases[] = {
      {small, 0, {}},
      {small, 1, {{"ledger_1.xml", ""}}},  // the part exists, holding its (empty) head
      {small, 2, {{"ledger_1.xml", small}}},
      {two_parts, 2, {{"ledger_2.xml", DECLARATION + ROOT}}},  // the second head was written out
      {two_parts, 3, {{"ledger_2.xml", DECLARATION + ROOT + "<c></c><c></c></root>"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("ledger.xml"), c.input);
    const JobOutcome outcome = run_job(dir.file("ledger.xml"), c.fail_at);
    EXPECT_EQ(outcome.failure, "failed to emit message: window is gone") << "message " << c.fail_at;
    EXPECT_EQ(outcome.messages.size(), c.fail_at);
    if (c.parts.empty()) {
      EXPECT_FALSE(fs::exists(dir.file("ledger_1.xml")));
    }
    for (const auto& [file, contents] : c.parts) EXPECT_EQ(read_file(dir.file(file)), contents) << file;
  }
}

// Runs a job on `path` in a child process that first calls `limit` (to lower its resource
// limits without touching the test's own); returns the job's failure text, or "no failure".
template <class Limit>
std::string job_failure_in_child(const std::string& path, Limit limit) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(report[0]);
    limit();
    const JobOutcome outcome = run_job(path);
    const std::string text = outcome.failure.value_or("no failure");
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string failure;
  char block[256];
  for (ssize_t n; (n = ::read(report[0], block, sizeof block)) > 0;) failure.append(block, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) failure += " (the child was killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  return failure;
}

TEST(SplitJob, WriteFailureLeavesWhatWasWritten) {
  // The child may write 100,000 bytes per file, and no signal ends it when it tries more.
  TempDir dir;
  const std::string input = DECLARATION + "<r>" + repeat("<c>value</c>\n", 20'000) + "</r>";
  write_file(dir.file("ledger.xml"), input);
  const std::string failure = job_failure_in_child(dir.file("ledger.xml"), [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100'000, 100'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(failure, "Failed to write XML event to output file: File too large");
  const std::string written_part = read_file(dir.file("ledger_1.xml"));
  EXPECT_EQ(written_part.size(), 100'000u);
  EXPECT_TRUE(input.compare(0, written_part.size(), written_part) == 0);
}

// One text of half a gigabyte must be held whole; when memory runs out first, the job says so.
TEST(SplitJob, MemoryRunningOutOnOneHugeEventIsAFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  TempDir dir;
  const std::string input = dir.file("ledger.xml");
  write_file(input, "<r>");
  fs::resize_file(input, std::uintmax_t{1} << 29);  // sparse: a text of NUL bytes up to the end
  const std::string failure = job_failure_in_child(input, [] {
    // Room for the program as it is now and 128 MiB more, far less than the text.
    std::uintmax_t mapped_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) mapped_kib = std::stoull(line.substr(7));
    }
    const rlim_t bytes = (mapped_kib + 128 * 1024) * 1024;
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(failure,
            "Failed to read XML event from input file: memory ran out while holding one event (a text, tag or "
            "comment) whole");
  EXPECT_EQ(read_file(dir.file("ledger_1.xml")), "<r>");
#endif
}

// ---- Reader errors end the job as failures, after the parts were written and closed ------------

TEST(SplitJob, SyntaxErrorFailsAfterClosingTheLastPart) {
  TempDir dir;
  write_file(dir.file("ledger.xml"), "<r>\n  <a>x</b>\n</r>");
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  EXPECT_EQ(outcome.failure, "XML syntax error at byte offset 10: end tag </b> does not match the open element <a>");
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{counting(), part(1, "ledger_1.xml")}));
  EXPECT_EQ(read_file(dir.file("ledger_1.xml")), "<r>\n  <a>x");
}

// End tags are matched however long the names are, whether they differ in their first, their
// sixteenth or their seventeenth byte, or only in length.
TEST(SplitJob, EndTagNamesOfEveryLengthMatchByteForByte) {
  const auto name = [](std::size_t length, std::size_t changed) {
    std::string n(length, 'n');
    for (std::size_t i = 0; i < length; ++i) n[i] = static_cast<char>('a' + i % 26);
    if (changed < length) n[changed] = 'Z';
    return n;
  };
  const std::size_t NONE = std::string::npos;
  struct Case {
    std::size_t length;
    std::size_t changed;         // byte of the end tag's name that differs, or NONE
    std::size_t end_length = 0;  // a different length of the end tag's name, or 0
  } cases[] = {
      {1, NONE}, {15, NONE}, {16, NONE}, {17, NONE}, {40, NONE}, {15, 14}, {16, 0}, {16, 15},
      {17, 16}, {17, 15}, {40, 39}, {16, NONE, 17}, {17, NONE, 16}, {16, NONE, 15},
  };
  for (const Case& c : cases) {
    const std::string open = name(c.length, NONE);
    const std::string close = c.end_length ? name(c.end_length, NONE) : name(c.length, c.changed);
    const std::string head = "<r>\n<" + open + " a=\"1\">x";
    const std::string input = head + "</" + close + ">\n</r>";
    TempDir dir;
    write_file(dir.file("ledger.xml"), input);
    const JobOutcome outcome = run_job(dir.file("ledger.xml"));
    if (close == open) {
      EXPECT_FALSE(outcome.failure) << open;
      EXPECT_EQ(read_file(dir.file("ledger_1.xml")), input);
    } else {
      EXPECT_EQ(outcome.failure, "XML syntax error at byte offset " + std::to_string(head.size()) + ": end tag </" +
                                     close + "> does not match the open element <" + open + ">");
      EXPECT_EQ(read_file(dir.file("ledger_1.xml")), head);
    }
  }
}

// A start tag's name may end in a form feed, which every end tag's name loses: nothing closes it.
TEST(SplitJob, NameEndingInAFormFeedIsClosedByNoEndTag) {
  TempDir dir;
  write_file(dir.file("ledger.xml"), "<r>\n<a\f>x</a\f>\n</r>");
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  EXPECT_EQ(outcome.failure, "XML syntax error at byte offset 9: end tag </a> does not match the open element <a\\x0C>");
  EXPECT_EQ(read_file(dir.file("ledger_1.xml")), "<r>\n<a\f>x");
}

TEST(SplitJob, SyntaxErrorAfterASplitKeepsTheCompleteParts) {
  TempDir dir;
  write_file(dir.file("ledger.xml"), one_line_input(2'500'003, "<c><!x></c>"));
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->rfind("XML syntax error at byte offset ", 0), 0u) << *outcome.failure;
  EXPECT_EQ(outcome.messages,
            (std::vector<std::string>{counting(), part(1, "ledger_1.xml"), part(2, "ledger_2.xml")}));
  EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == DECLARATION + ROOT + repeat("<c></c>", 2'499'999) + "</root>");
  EXPECT_EQ(read_file(dir.file("ledger_2.xml")), DECLARATION + ROOT + repeat("<c></c>", 4) + "<c>");
}

}  // namespace
}  // namespace kestrune::test
