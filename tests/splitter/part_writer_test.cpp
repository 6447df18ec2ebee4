// The part writer's buffer: when bytes reach the file, and what a failure leaves behind.
#include "splitter/part_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace kestrune::test {
namespace {

// fstat on a separate read descriptor reports only bytes the writer has actually written, not
// those still in its buffer.
off_t file_size(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) throw std::runtime_error("fstat failed");
  return status.st_size;
}

struct BufferCase {
  const char* name;
  std::vector<Event> events;
  std::vector<off_t> sizes;  // the file's size after each event
};

void PrintTo(const BufferCase& c, std::ostream* out) { *out << c.name; }

// The cases expect an 8192-byte buffer. A piece that fits the free space is buffered, so 3 plus
// 8189 bytes stays unwritten until the next piece; a longer piece first writes out the buffer; a
// piece of 8192 bytes or more goes straight to the file; and the nine bytes of the CDATA opening
// do not fit after 8185.
const BufferCase BUFFER_CASES[] = {
    {"small_pieces_stay_buffered", {text("abc"), start("a", 1), end("a")}, {0, 0, 0}},
    {"piece_longer_than_free_space_writes_the_buffer_first", {text("abc"), text(std::string(8190, 'x'))}, {0, 3}},
    {"piece_filling_the_free_space_exactly_is_buffered",
     {text("abc"), text(std::string(8189, 'x')), text("y")},
     {0, 0, 8192}},
    {"whole_buffer_piece_goes_straight_to_the_file", {text("abc"), text(std::string(8192, 'x'))}, {0, 3 + 8192}},
    {"whole_buffer_piece_into_empty_buffer", {text(std::string(8192, 'x'))}, {8192}},
    {"long_piece_into_empty_buffer", {text(std::string(20000, 'x'))}, {20000}},
    {"delimiters_are_pieces_of_their_own",
     {text(std::string(8190, 'x')), start("a", 1)},
     {0, 8192}},  // "<" and "a" fill the buffer, ">" makes it go out
    {"cdata_keyword_overflows", {text(std::string(8185, 'x')), cdata("z")}, {0, 8185}},
};

class OutputBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(OutputBuffer, BytesReachTheFileAsTheBufferRuleSays) {
  const BufferCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("part.xml");
  // Two descriptors on one file: the writer owns the write end, and the observer only measures the
  // size.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  UniqueFd observer(::open(path.c_str(), O_RDONLY));
  PartWriter writer(std::move(file));
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    writer.write_event({c.events[i].kind, c.events[i].content, c.events[i].name_length});
    // The size is checked after every event, so the exact moment each flush happens is tested, not
    // only the final content.
    EXPECT_EQ(file_size(observer.get()), c.sizes[i]) << "after event " << i;
  }
  // The last buffered bytes reach the file only here, so the content check must come after it.
  writer.flush_and_close();
  EXPECT_EQ(read_file(path), written(c.events));
}

INSTANTIATE_TEST_SUITE_P(Writer, OutputBuffer, ::testing::ValuesIn(BUFFER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Plain events gathered from the reader's buffer reach the file at the same moments as events
// written one by one.
TEST(Writer, GatheredPlainEventsReachTheFileLikeSingleEvents) {
  std::string input;
  std::vector<Event> events;
  std::vector<std::size_t> starts;
  // Text lengths cycle through 0 to 22, so event boundaries land at many offsets inside each
  // buffer; starts records where each event begins in input.
  for (int i = 0; input.size() < 3 * IO_BUFFER_SIZE; ++i) {
    const std::string value = std::string(static_cast<std::size_t>(i % 23), 'v');
    for (const Event& e : {start("a", 1), text(value), end("a"), empty("b c=\"1\"", 1), text("\n")}) {
      starts.push_back(input.size());
      input += written({e});
      events.push_back(e);
    }
  }
  // The final event's start is recorded before its content is appended.
  starts.push_back(input.size());
  events.push_back(text(std::string(IO_BUFFER_SIZE + 7, 'x')));  // longer than the buffer
  input += events.back().content;
  // One start past the end, so starts[i + 1] - starts[i] gives every event's length, the last
  // included.
  starts.push_back(input.size());

  TempDir dir;
  const auto sizes_after_each = [&](bool plain) {
    const std::string path = dir.file(plain ? "plain.xml" : "single.xml");
    // The observer's open creates and truncates the file, so the writer's open without O_CREAT
    // finds it.
    UniqueFd observer(::open(path.c_str(), O_RDONLY | O_CREAT | O_TRUNC, 0644));
    PartWriter writer(UniqueFd(::open(path.c_str(), O_WRONLY | O_TRUNC)));
    std::vector<off_t> sizes;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const XmlEvent event{events[i].kind, events[i].content, events[i].name_length};
      if (plain) {
        // write_plain gets the event's exact serialized bytes as a slice of input, as the reader
        // would pass them.
        writer.write_plain(event, std::string_view(input).substr(starts[i], starts[i + 1] - starts[i]));
      } else {
        writer.write_event(event);
      }
      sizes.push_back(file_size(observer.get()));
    }
    writer.flush_and_close();
    EXPECT_EQ(read_file(path), input);
    return sizes;
  };
  // Both ways must write the same bytes and grow the file in the same steps.
  EXPECT_EQ(sizes_after_each(true), sizes_after_each(false));
}

TEST(Writer, EndOfInputWritesNothing) { EXPECT_EQ(written({Event{XmlEventKind::end_of_input, "", 0}}), ""); }

// The writer is dropped without flush_and_close; its destructor must still write the buffered
// "<r>".
TEST(Writer, DroppedWriterStillWritesWhatItBuffered) {
  TempDir dir;
  const std::string path = dir.file("part.xml");
  {
    PartWriter writer(UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)));
    writer.write_event({XmlEventKind::start_tag, "r", 1});
  }
  EXPECT_EQ(read_file(path), "<r>");
}

// A piece of IO_BUFFER_SIZE bytes must be written during write_event, so the error surfaces there.
TEST(Writer, WriteFailuresCarryTheSystemsError) {
  // Every write to /dev/full fails with ENOSPC, as on a full disk.
  const std::string long_text(IO_BUFFER_SIZE, 'x');
  {
    PartWriter writer(UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
    try {
      writer.write_event({XmlEventKind::text, long_text, 0});
      FAIL() << "no failure";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENOSPC);
    }
  }
  PartWriter writer(UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
  // A one-byte piece only fills the buffer, so no error yet; the failed write surfaces in
  // flush_and_close.
  writer.write_event({XmlEventKind::text, "x", 0});
  EXPECT_THROW(writer.flush_and_close(), std::system_error);
}

}  // namespace
}  // namespace kestrune::test
