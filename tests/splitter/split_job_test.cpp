// Whole split jobs on generated inputs: the parts, the progress texts and the failures.
#include "splitter/split_job.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "splitter/progress_texts.h"
#include "splitter/split_process.h"
#include "test_support.h"

namespace kestrune::test {
namespace {

namespace fs = std::filesystem;

struct JobOutcome {
  std::vector<std::string> messages;
  std::optional<std::string> failure;
};

// Runs a job whose sink hands each text to `on_message` and then records it; a throw from
// `on_message` is the window failing to take the text.
template <class OnMessage>
JobOutcome run_job_with(const std::string& path, OnMessage on_message) {
  JobOutcome outcome;
  try {
    splitter_file(path, [&](const std::string& text) {
      on_message(text);
      outcome.messages.push_back(text);
    });
  } catch (const SplitError& error) {
    outcome.failure = error.what();
  }
  return outcome;
}

// Runs a job; the sink records every text and throws at the text numbered `fail_at`.
JobOutcome run_job(const std::string& path, std::optional<std::size_t> fail_at = std::nullopt) {
  std::size_t sent = 0;
  return run_job_with(path, [&](const std::string&) {
    if (fail_at && sent == *fail_at) throw std::runtime_error("window is gone");
    ++sent;
  });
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
    {"gbk_declaration_rewritten_characters_kept", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<r>\xD5\xCB\xB2\xBE</r>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\xD5\xCB\xB2\xBE</r>\n"},
    {"utf8_declaration_kept", "<?xml version='1.0' encoding='utf-8'?><r/>",
     "<?xml version='1.0' encoding='utf-8'?><r/>"},
    {"single_quoted_encoding_kept", "<?xml version='1.0' encoding='GBK'?><r/>",
     "<?xml version='1.0' encoding='GBK'?><r/>"},
    {"utf8_without_dash_rewritten", "<?xml encoding=\"UTF8\"?><r/>", "<?xml encoding=\"UTF-8\"?><r/>"},
    {"later_declaration_rewritten_where_it_stands", "<r>\n<?xml version=\"1.0\" encoding=\"latin1\"?>\n</r>",
     "<r>\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n</r>"},
    {"prolog_copied", "<!DOCTYPE r><!-- c --><?pi x?>\n<r><![CDATA[<&>]]></r>",
     "<!DOCTYPE r><!-- c --><?pi x?>\n<r><![CDATA[<&>]]></r>"},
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
  const std::string first =
      DECLARATION + "\n" + ROOT + "\n" + repeat(line, c.children_in_first_part - 1) + c.child + "</root>";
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
  for (int i = 1; i <= 5; ++i) {
    write_file(dir.file("ledger_" + std::to_string(i) + ".xml"), "old part, much longer than the new second one");
  }
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(read_file(dir.file("ledger_2.xml")), DECLARATION + ROOT + "<c></c><c></c></root>");
  for (int i = 3; i <= 5; ++i) {
    EXPECT_EQ(read_file(dir.file("ledger_" + std::to_string(i) + ".xml")),
              "old part, much longer than the new second one");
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
// The child ends right after the job, whatever it throws, so that it never goes on running the
// rest of the suite.
template <class Limit>
std::string job_failure_in_child(const std::string& path, Limit limit) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return "fork failed";
  }
  if (child == 0) {
    ::close(report[0]);
    std::string text;
    try {
      limit();
      text = run_job(path).failure.value_or("no failure");
    } catch (const std::exception& error) {
      text = std::string("the child failed: ") + error.what();
    } catch (...) {
      text = "the child failed";
    }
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

// The processes that the program starts (the web view's helpers, a browser for a link) inherit
// its limit on open files, so the program keeps the usual one until a split runs out.
TEST(SplitJob, ProgramStartsWithTheUsualLimitOnOpenFiles) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  const rlimit usual{64, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  prepare_process_for_splits();
  rlimit after{};
  ::getrlimit(RLIMIT_NOFILE, &after);
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(after.rlim_cur, 64u);
}

// ---- Files that move, leases, and other jobs while a job runs --------------------------------------

const std::string FIRST_OF_THREE = DECLARATION + ROOT + repeat("<c></c>", 2'499'999) + "</root>";
const std::string SECOND_OF_THREE = DECLARATION + ROOT + repeat("<c></c>", 2'500'000) + "</root>";
const std::string THIRD_OF_THREE = DECLARATION + ROOT + "<c></c><c></c></root>";

// Runs a three-part job on ledger.xml in `dir` that calls `change` once part 2 was begun.
template <class Change>
JobOutcome three_part_job_changed_at_part_2(const TempDir& dir, Change change) {
  write_file(dir.file("ledger.xml"), one_line_input(5'000'001));
  return run_job_with(dir.file("ledger.xml"), [&](const std::string& text) {
    if (text == part(2, "ledger_2.xml")) change();
  });
}

// The messages of a three-part job on `stem`.xml, or the first `count` of them.
std::vector<std::string> three_part_messages(const std::string& stem, std::size_t count = 5) {
  std::vector<std::string> all = {counting(), part(1, stem + "_1.xml"), part(2, stem + "_2.xml"),
                                  part(3, stem + "_3.xml"), done()};
  all.resize(count);
  return all;
}

ino_t inode_of(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path);
  return status.st_ino;
}

// Whether a file created in `dir` can get the inode of one removed just before, as the job's
// third part could get the first one's if nothing kept that open.
bool inodes_are_reused(const TempDir& dir) {
  for (int round = 0; round < 8; ++round) {
    write_file(dir.file("probe_1"), "1");
    write_file(dir.file("probe_2"), "2");
    const ino_t removed = inode_of(dir.file("probe_1"));
    fs::remove(dir.file("probe_1"));
    write_file(dir.file("probe_3"), "3");
    const bool reused = inode_of(dir.file("probe_3")) == removed;
    fs::remove(dir.file("probe_2"));
    fs::remove(dir.file("probe_3"));
    if (reused) return true;
  }
  return false;
}

// A finished part that is removed while later parts are written is no reason to stop, even where
// the file system hands its inode number to a new part.
TEST(SplitJob, EarlierPartRemovedWhileTheJobRuns) {
  TempDir dir;
  if (!inodes_are_reused(dir)) {
    GTEST_SKIP() << "this file system gives a new file no inode of a removed one, so nothing to show here";
  }
  const JobOutcome outcome = three_part_job_changed_at_part_2(dir, [&] { fs::remove(dir.file("ledger_1.xml")); });
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(outcome.messages, three_part_messages("ledger"));
  EXPECT_FALSE(fs::exists(dir.file("ledger_1.xml")));
  EXPECT_TRUE(read_file(dir.file("ledger_2.xml")) == SECOND_OF_THREE);
  EXPECT_EQ(read_file(dir.file("ledger_3.xml")), THIRD_OF_THREE);
}

TEST(SplitJob, EarlierPartMovedWhileTheJobRuns) {
  TempDir dir;
  const JobOutcome outcome =
      three_part_job_changed_at_part_2(dir, [&] { fs::rename(dir.file("ledger_1.xml"), dir.file("moved.xml")); });
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(outcome.messages, three_part_messages("ledger"));
  EXPECT_TRUE(read_file(dir.file("moved.xml")) == FIRST_OF_THREE);
  EXPECT_TRUE(read_file(dir.file("ledger_2.xml")) == SECOND_OF_THREE);
  EXPECT_EQ(read_file(dir.file("ledger_3.xml")), THIRD_OF_THREE);
}

// A removed part is still refused where a link keeps it: only its old name is gone.
TEST(SplitJob, RemovedEarlierPartThatALaterPathStillReachesIsRefused) {
  TempDir dir;
  const JobOutcome outcome = three_part_job_changed_at_part_2(dir, [&] {
    fs::create_hard_link(dir.file("ledger_1.xml"), dir.file("ledger_3.xml"));
    fs::remove(dir.file("ledger_1.xml"));
  });
  EXPECT_EQ(outcome.failure, "Failed to create output file: the part file is an earlier part of this split");
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{counting(), part(1, "ledger_1.xml"), part(2, "ledger_2.xml")}));
  EXPECT_TRUE(read_file(dir.file("ledger_3.xml")) == FIRST_OF_THREE) << "the first part was cut";
}

// data.xml and data.txt write the same part names. While one job runs, a second one is refused
// before it empties or writes any part of the first, finished parts included; the first job
// ends as if alone, and once it has ended its parts may be written over again.
TEST(SplitJob, SecondJobWritingTheSamePartsIsRefused) {
  const std::string other = one_line_input(2'500'001, "<other/>");
  struct Case {
    const char* name;
    bool first_part_removed;  // by the user, before the second job starts
    std::vector<std::string> second_messages;
  } cases[] = {
      {"parts_in_place", false, {counting()}},
      {"first_part_removed", true, {counting(), part(1, "data_1.xml")}},  // its own new first part
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("data.xml"), one_line_input(5'000'001));
    write_file(dir.file("data.txt"), other);
    JobOutcome second;
    const JobOutcome first = run_job_with(dir.file("data.xml"), [&](const std::string& text) {
      if (text != part(3, "data_3.xml")) return;
      if (c.first_part_removed) fs::remove(dir.file("data_1.xml"));
      second = run_job(dir.file("data.txt"));
    });
    EXPECT_EQ(second.failure, "Failed to create output file: another split is writing this part file") << c.name;
    EXPECT_EQ(second.messages, c.second_messages) << c.name;
    ASSERT_FALSE(first.failure) << c.name << ": " << *first.failure;
    EXPECT_EQ(first.messages.back(), done()) << c.name;
    if (!c.first_part_removed) {
      EXPECT_TRUE(read_file(dir.file("data_1.xml")) == FIRST_OF_THREE) << c.name;
    }
    EXPECT_TRUE(read_file(dir.file("data_2.xml")) == SECOND_OF_THREE) << c.name;
    EXPECT_EQ(read_file(dir.file("data_3.xml")), THIRD_OF_THREE) << c.name;

    const JobOutcome later = run_job(dir.file("data.txt"));
    ASSERT_FALSE(later.failure) << c.name << ": " << *later.failure;
    EXPECT_EQ(read_file(dir.file("data_2.xml")), DECLARATION + ROOT + "<c></c><c></c><other/></root>") << c.name;
  }
}

// A split never empties the input of another split, nor reads a part that another split is
// writing: whichever starts second is refused before it changes or reads anything. Splitting
// x.xml writes x_1.xml.
TEST(SplitJob, SplitsNeverReadOrWriteEachOthersFiles) {
  const std::string x = "<r><a>from x</a></r>";
  const std::string x_1 = "<r><b>an older part of x, split on its own</b></r>";
  struct Case {
    const char* name;
    const char* first;  // the split that runs
    const std::string& first_input;
    const char* first_part;
    const char* second;  // started while the first writes its first part
    std::string failure;
    std::vector<std::string> second_messages;
  } cases[] = {
      {"part_that_another_split_reads",
       "x_1.xml",
       x_1,
       "x_1_1.xml",
       "x.xml",
       "Failed to create output file: another split is reading this file",
       {counting()}},
      {"input_that_another_split_writes",
       "x.xml",
       x,
       "x_1.xml",
       "x_1.xml",
       "Failed to open input file: another split is writing this file",
       {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("x.xml"), x);
    write_file(dir.file("x_1.xml"), x_1);
    JobOutcome second;
    const JobOutcome first = run_job_with(dir.file(c.first), [&](const std::string& text) {
      if (text == part(1, c.first_part)) second = run_job(dir.file(c.second));
    });
    EXPECT_EQ(second.failure, c.failure) << c.name;
    EXPECT_EQ(second.messages, c.second_messages) << c.name;
    ASSERT_FALSE(first.failure) << c.name << ": " << *first.failure;
    EXPECT_EQ(first.messages.back(), done()) << c.name;
    // The first split's input stays whole, its part holds all of it, and the second split made
    // no part of its own.
    EXPECT_EQ(read_file(dir.file(c.first)), c.first_input) << c.name;
    EXPECT_EQ(read_file(dir.file(c.first_part)), c.first_input) << c.name;
    EXPECT_EQ(fs::exists(dir.file("x_1_1.xml")), std::string_view(c.first_part) == "x_1_1.xml") << c.name;

    // Once the first has ended, the second runs.
    const JobOutcome later = run_job(dir.file(c.second));
    EXPECT_FALSE(later.failure) << c.name << ": " << *later.failure;
  }
}

// Both passes read the file that was opened, so one removed or replaced meanwhile is still split
// whole and by its own line count. One written meanwhile holds no single version to split: the
// job fails, keeping the parts written so far.
TEST(SplitJob, InputChangedWhileTheJobRuns) {
  const std::string input = one_line_input(5'000'001);
  // The same size, other bytes: only the time of the change tells them apart.
  std::string other = input;
  for (std::size_t at = 0; (at = other.find("<c>", at)) != std::string::npos;) other.replace(at++, 3, "<d>");
  for (std::size_t at = 0; (at = other.find("</c>", at)) != std::string::npos;) other.replace(at++, 4, "</d>");
  const std::string changed = "Failed to read XML event from input file: the input file changed while it was split";
  enum class Change { removed, replaced, appended, rewritten, cut_short };
  struct Case {
    const char* name;
    Change change;
    std::size_t at_message;  // the change comes with this message
    std::optional<std::string> failure;
    std::size_t messages;
  } cases[] = {
      {"removed_before_the_count", Change::removed, 0, std::nullopt, 5},
      {"replaced_before_the_count", Change::replaced, 0, std::nullopt, 5},
      {"appended_to_while_counted", Change::appended, 0, changed, 1},  // an export still being written
      {"appended_to_while_split", Change::appended, 2, changed, 4},    // the third part began
      {"rewritten_in_place_while_split", Change::rewritten, 2, changed, 3},
      {"cut_short_while_split", Change::cut_short, 2, changed, 3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("ledger.xml");
    write_file(path, input);
    // An hour ago, so that a change now shows in the time as well, however coarse the clock.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::size_t sent = 0;
    const JobOutcome outcome = run_job_with(path, [&](const std::string&) {
      if (sent++ != c.at_message) return;
      switch (c.change) {
        case Change::removed:
          fs::remove(path);
          break;
        case Change::replaced:
          write_file(dir.file("other.xml"), "<r><x/></r>");
          fs::rename(dir.file("other.xml"), path);
          break;
        case Change::appended:
          std::ofstream(path, std::ios::binary | std::ios::app) << "<c></c>";
          break;
        case Change::rewritten:
          write_file(path, other);
          break;
        case Change::cut_short:
          fs::resize_file(path, input.size() / 2);
          break;
      }
    });
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
    EXPECT_EQ(outcome.messages, three_part_messages("ledger", c.messages)) << c.name;
    if (c.messages == 1) {
      EXPECT_FALSE(fs::exists(dir.file("ledger_1.xml"))) << c.name;
    } else {
      EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == FIRST_OF_THREE) << c.name;
    }
    if (!c.failure) {
      EXPECT_TRUE(read_file(dir.file("ledger_2.xml")) == SECOND_OF_THREE) << c.name;
      EXPECT_EQ(read_file(dir.file("ledger_3.xml")), THIRD_OF_THREE) << c.name;
    }
  }
}

// Leaves exactly `free` descriptors free under a limit on open files of `soft` (at most `hard`
// once raised), in a child process that is about to run a job.
void limit_free_descriptors(rlim_t soft, rlim_t hard, std::size_t free) {
  const rlimit limit{soft, hard};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  if (fillers.size() < free) throw std::runtime_error("too few descriptors to leave free");
  for (std::size_t i = 0; i < free; ++i) ::close(fillers[fillers.size() - 1 - i]);
}

// A job holds its input twice (the count's and the reader's) and each part it wrote once, and
// needs two more while it creates a part. Where it runs out of them, it must fail before it
// empties an older part of the same name; where the system allows more, it raises its own limit
// on open files and goes on.
TEST(SplitJob, RunningOutOfDescriptorsLeavesOlderPartsWhole) {
  const std::string older = "an older part";
  struct Case {
    const char* name;
    std::size_t free;  // descriptors left free for the job
    rlim_t hard;       // the limit as far as it may be raised; the soft one is 256
    std::size_t parts_written;
  } cases[] = {
      {"no_room_to_keep_the_second_part", 4, 256, 1},
      {"no_room_to_keep_the_third_part", 5, 256, 2},
      {"room_below_the_hard_limit", 4, 512, 3},
  };
  const std::string parts[] = {FIRST_OF_THREE, SECOND_OF_THREE, THIRD_OF_THREE};
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("in.xml"), one_line_input(5'000'001));
    write_file(dir.file("in_2.xml"), older);
    write_file(dir.file("in_3.xml"), older);
    const std::string failure =
        job_failure_in_child(dir.file("in.xml"), [&] { limit_free_descriptors(256, c.hard, c.free); });
    EXPECT_EQ(failure, c.parts_written == 3 ? "no failure" : "Failed to create output file: Too many open files")
        << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string contents = read_file(dir.file("in_" + std::to_string(i + 1) + ".xml"));
      EXPECT_TRUE(contents == (i < c.parts_written ? parts[i] : older)) << c.name << ": part " << i + 1 << " differs";
    }
  }
}

#if defined(__x86_64__)
constexpr std::uint32_t NATIVE_AUDIT_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t NATIVE_AUDIT_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t NATIVE_AUDIT_ARCH = 0;
#endif

// Makes every later read(2) of the descriptors `fds` on the calling thread fail with EIO, as a
// failing disk would; other threads and other descriptors are not affected. False where that is
// not possible.
bool fail_reads_on_this_thread(const std::vector<int>& fds) {
  if (NATIVE_AUDIT_ARCH == 0 || fds.empty()) return false;
  const auto n = static_cast<std::uint8_t>(fds.size());
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, static_cast<std::uint8_t>(n + 1)),  // else: allow
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),                  // the descriptor's low half
  };
  // Each match jumps over the matches after it and the allowing return, to the failing one.
  for (std::uint8_t i = 0; i < n; ++i) {
    program.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fds[i]), static_cast<std::uint8_t>(n - i), 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// The descriptors of this process that have `path` open.
std::vector<int> descriptors_of(const std::string& path) {
  const fs::path wanted = fs::canonical(path);
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == wanted) fds.push_back(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// A disk that fails is a failed read, not bad XML and no end of the input. In the count it ends
// the job before any part exists; in the second pass, what was read before it is kept.
TEST(SplitJob, ReadFailureIsNamedAsSuch) {
  struct Case {
    const char* name;
    std::size_t at_message;  // reads fail from this message on
  } cases[] = {{"while_counted", 0}, {"while_split", 2}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string input = dir.file("ledger.xml");
    write_file(input, one_line_input(5'000'001));
    JobOutcome outcome;
    bool filtered = false;
    // The failing reads are confined to the job's own thread, which ends with the job.
    std::thread job([&] {
      std::size_t sent = 0;
      outcome = run_job_with(input, [&](const std::string&) {
        if (sent++ == c.at_message) filtered = fail_reads_on_this_thread(descriptors_of(input));
      });
    });
    job.join();
    if (!filtered) GTEST_SKIP() << "reads cannot be made to fail here";
    EXPECT_EQ(outcome.failure, "Failed to read XML event from input file: Input/output error") << c.name;
    EXPECT_EQ(outcome.messages, three_part_messages("ledger", c.at_message + 1)) << c.name;
    EXPECT_FALSE(fs::exists(dir.file("ledger_3.xml"))) << c.name;
    if (c.at_message == 0) {
      EXPECT_FALSE(fs::exists(dir.file("ledger_1.xml"))) << c.name;
      continue;
    }
    EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == FIRST_OF_THREE);
    const std::string second = read_file(dir.file("ledger_2.xml"));  // what was read before the failure
    EXPECT_EQ(second.rfind(DECLARATION + ROOT + "<c></c>", 0), 0u);
    EXPECT_TRUE(SECOND_OF_THREE.compare(0, second.size(), second) == 0) << "the second part holds other bytes";
  }
}

// Another process's lease on the input or on a part (an NFS server's delegation, say) makes the
// job's open wait until the holder lets go, as any open does, instead of failing.
TEST(SplitJob, FileUnderALeaseIsOpenedOnceTheHolderLetsGo) {
  struct Case {
    const char* name;
    const char* leased;  // file of the folder that the lease is on
    int lease;
  } cases[] = {
      {"input_under_a_write_lease", "ledger.xml", F_WRLCK},
      {"part_under_a_read_lease", "ledger_1.xml", F_RDLCK},
  };
  const Watchdog watchdog(120);
  const auto old_handler = ::signal(SIGIO, SIG_IGN);  // the holder's notice of the break
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("ledger.xml"), "<r><a/></r>");
    write_file(dir.file("ledger_1.xml"), "an older part");
    UniqueFd holder(::open(dir.file(c.leased).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(holder.valid());
    if (::fcntl(holder.get(), F_SETLEASE, c.lease) != 0) {
      ::signal(SIGIO, old_handler);
      GTEST_SKIP() << "no lease can be taken here: " << std::strerror(errno);
    }
    std::atomic<bool> ended = false;
    JobOutcome outcome;
    std::thread job([&] {
      outcome = run_job(dir.file("ledger.xml"));
      ended = true;
    });
    // Wait for the job's open to break the lease, then let go.
    bool broken = false;
    for (int waited = 0; !ended && waited < 30'000 && !broken; waited += 5) {
      broken = ::fcntl(holder.get(), F_GETLEASE) != c.lease;
      if (!broken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::fcntl(holder.get(), F_SETLEASE, F_UNLCK);
    job.join();
    EXPECT_TRUE(broken) << c.name << ": the job never asked for the lease to be broken";
    EXPECT_FALSE(outcome.failure) << c.name << ": " << *outcome.failure;
    EXPECT_EQ(outcome.messages, (std::vector<std::string>{counting(), part(1, "ledger_1.xml"), done()})) << c.name;
    EXPECT_EQ(read_file(dir.file("ledger_1.xml")), "<r><a/></r>") << c.name;
  }
  ::signal(SIGIO, old_handler);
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
      {1, NONE}, {15, NONE}, {16, NONE}, {17, NONE}, {40, NONE},     {15, 14},       {16, 0},
      {16, 15},  {17, 16},   {17, 15},   {40, 39},   {16, NONE, 17}, {17, NONE, 16}, {16, NONE, 15},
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
  EXPECT_EQ(outcome.failure,
            "XML syntax error at byte offset 9: end tag </a> does not match the open element <a\\x0C>");
  EXPECT_EQ(read_file(dir.file("ledger_1.xml")), "<r>\n<a\f>x");
}

TEST(SplitJob, SyntaxErrorAfterASplitKeepsTheCompleteParts) {
  TempDir dir;
  write_file(dir.file("ledger.xml"), one_line_input(2'500'003, "<c><!x></c>"));
  const JobOutcome outcome = run_job(dir.file("ledger.xml"));
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->rfind("XML syntax error at byte offset ", 0), 0u) << *outcome.failure;
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{counting(), part(1, "ledger_1.xml"), part(2, "ledger_2.xml")}));
  EXPECT_TRUE(read_file(dir.file("ledger_1.xml")) == DECLARATION + ROOT + repeat("<c></c>", 2'499'999) + "</root>");
  EXPECT_EQ(read_file(dir.file("ledger_2.xml")), DECLARATION + ROOT + repeat("<c></c>", 4) + "<c>");
}

// An export cut short (a copy that stopped, a disk that filled) ends inside its root: the job
// fails as on bad syntax, after closing the parts, which hold the input as far as it goes. A
// complete input still ends with "完成", whatever follows its root.
TEST(SplitJob, InputThatEndsInsideAnElementFails) {
  const std::string cut_in_part_2 = DECLARATION + ROOT + repeat("<c></c>", 2'500'001);
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> parts;
    const char* inside;  // the innermost element open at the end, or null for a complete input
  } cases[] = {
      {"cut_in_a_text", "<r>\n<a>x</a>\n<a>y", {"<r>\n<a>x</a>\n<a>y"}, "a"},
      {"cut_after_a_start_tag", "<r><a>", {"<r><a>"}, "a"},
      {"cut_inside_a_start_tag", "<r><a b='1'", {"<r><a b='1'>"}, "a"},
      {"cut_after_a_lt", "<r>x<", {"<r>x"}, "r"},
      {"cut_inside_an_empty_element_tag", "<r><a/", {"<r><a/>"}, "r"},
      {"cut_inside_an_instruction", "<r><?pi x?", {"<r><?pi x?>"}, "r"},
      {"cut_after_closing_a_child", "<r><a><b>x</b>", {"<r><a><b>x</b>"}, "a"},
      {"cut_after_a_byte_order_mark", "\xEF\xBB\xBF<r>", {"<r>"}, "r"},
      {"control_byte_in_the_name", "<r\f>", {"<r\f>"}, "r\\x0C"},
      {"cut_in_the_second_part",
       cut_in_part_2,
       {DECLARATION + ROOT + repeat("<c></c>", 2'499'999) + "</root>", DECLARATION + ROOT + "<c></c><c></c>"},
       "root"},
      {"empty", "", {""}, nullptr},
      {"only_text", "  \n", {"  \n"}, nullptr},
      {"comment_instruction_and_text_after_the_root",
       "<r/>\n<!-- c -->\n<?pi x?>\nend",
       {"<r/>\n<!-- c -->\n<?pi x?>\nend"},
       nullptr},
      {"several_roots", "<a></a><b/>\n<c>x</c>", {"<a></a><b/>\n<c>x</c>"}, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("ledger.xml"), c.input);
    const JobOutcome outcome = run_job(dir.file("ledger.xml"));
    std::vector<std::string> messages = {counting()};
    for (std::size_t i = 1; i <= c.parts.size(); ++i)
      messages.push_back(part(i, "ledger_" + std::to_string(i) + ".xml"));
    if (c.inside) {
      EXPECT_EQ(outcome.failure, "XML syntax error at byte offset " + std::to_string(c.input.size()) +
                                     ": the input ends inside <" + c.inside + ">")
          << c.name;
    } else {
      EXPECT_FALSE(outcome.failure) << c.name << ": " << *outcome.failure;
      messages.push_back(done());
    }
    EXPECT_EQ(outcome.messages, messages) << c.name;
    for (std::size_t i = 1; i <= c.parts.size(); ++i) {
      EXPECT_TRUE(read_file(dir.file("ledger_" + std::to_string(i) + ".xml")) == c.parts[i - 1])
          << c.name << ": part " << i << " differs";
    }
  }
}

}  // namespace
}  // namespace kestrune::test
