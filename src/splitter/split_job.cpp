#include "splitter/split_job.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>
#include <vector>
#include <system_error>

#include "splitter/count_lines.h"
#include "splitter/normalize_declaration.h"
#include "splitter/open_file.h"
#include "splitter/part_file_name.h"
#include "splitter/part_writer.h"
#include "splitter/progress_texts.h"
#include "splitter/split_rules.h"
#include "splitter/system_message.h"
#include "splitter/unique_fd.h"
#include "splitter/xml_pull_reader.h"

namespace kestrune {
namespace {

[[noreturn]] void fail(std::string_view step, std::string_view cause) {
  std::string text(step);
  text += ": ";
  text += cause;
  throw SplitError(text);
}

// Causes of refused files that the system has no error number for.
constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";
constexpr std::string_view PART_IS_THE_INPUT = "the part file is the input file";
constexpr std::string_view PART_IS_AN_EARLIER_PART = "the part file is an earlier part of this split";
constexpr std::string_view PART_IS_BEING_WRITTEN = "another split is writing this part file";
// Only one event is ever held whole (the rest streams), so that is what outgrew the memory.
constexpr std::string_view OUT_OF_MEMORY = "memory ran out while holding one event (a text, tag or comment) whole";

// Why an open failed. ENXIO comes from a socket, or a FIFO without a reader opened for writing.
std::string open_failure_cause(int error) {
  return error == ENXIO ? std::string(NOT_A_REGULAR_FILE) : system_message(error);
}

void clear_nonblocking(int fd, std::string_view step) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(step, system_message(errno));
}

struct OpenInput {
  UniqueFd file;
  FileIdentity identity;
};

// Only a regular file is read: a directory opens for reading here and would only fail at the
// first read, and a FIFO or a device could block the job for good; open_user_file keeps the
// open itself from waiting for a FIFO's writer.
OpenInput open_input(const std::string& file_path) {
  UniqueFd input = open_user_file(file_path, O_RDONLY);
  if (!input.valid()) fail(INPUT_OPEN_FAILED, open_failure_cause(errno));
  struct stat status;
  if (::fstat(input.get(), &status) != 0) fail(INPUT_OPEN_FAILED, system_message(errno));
  if (S_ISDIR(status.st_mode)) fail(INPUT_OPEN_FAILED, system_message(EISDIR));
  if (!S_ISREG(status.st_mode)) fail(INPUT_OPEN_FAILED, NOT_A_REGULAR_FILE);
  clear_nonblocking(input.get(), INPUT_OPEN_FAILED);
  return {std::move(input), identity_of(status)};
}

// The parts this job has written, each kept open until the job ends. The open descriptor pins
// the file: its inode is not freed and handed to a file created later, so a part path that
// reaches a file of the same identity really reaches that earlier part (through a link), even
// when the earlier part was removed or moved meanwhile. It also keeps the part's lock, so that
// no other split writes into a finished part while this one runs.
class WrittenParts {
 public:
  bool contain(const FileIdentity& identity) const {
    return std::any_of(parts_.begin(), parts_.end(), [&](const Part& part) { return part.identity == identity; });
  }

  void add(const UniqueFd& file, const FileIdentity& identity) {
    UniqueFd pin(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!pin.valid()) fail(CREATE_FAILED, system_message(errno));
    parts_.push_back({identity, std::move(pin)});
  }

 private:
  struct Part {
    FileIdentity identity;
    UniqueFd pin;
  };
  std::vector<Part> parts_;
};

// Claims a part file for this job alone, before it is emptied. Every split takes this lock on
// each part it writes, so two splits that would write the same part names (data.xml and
// data.txt beside each other) cannot mix their parts: the later one meets the lock on its first
// part before it changes anything. A file system without such locks leaves the parts unguarded
// rather than refusing a valid split.
void lock_part(int fd) {
  // Without waiting, no signal can interrupt the call.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK || errno == EOPNOTSUPP) return;
  fail(CREATE_FAILED, errno == EWOULDBLOCK ? std::string(PART_IS_BEING_WRITTEN) : system_message(errno));
}

// Creates the part file at `path`, or empties the regular file there. The file is opened
// without truncation and emptied only once it is known to be a regular file other than the
// input and the parts written before, and once no other split holds it, so that no link can
// make the job cut its own input or an earlier part, no other job's part is cut, and a FIFO or
// device in the way neither blocks the job nor receives anything.
UniqueFd create_part_file(const std::string& path, const FileIdentity& input, WrittenParts& written_parts) {
  UniqueFd part = open_user_file(path, O_WRONLY | O_CREAT, 0666);
  if (!part.valid()) fail(CREATE_FAILED, open_failure_cause(errno));
  struct stat status;
  if (::fstat(part.get(), &status) != 0) fail(CREATE_FAILED, system_message(errno));
  if (!S_ISREG(status.st_mode)) fail(CREATE_FAILED, NOT_A_REGULAR_FILE);
  const FileIdentity identity = identity_of(status);
  if (identity == input) fail(CREATE_FAILED, PART_IS_THE_INPUT);
  if (written_parts.contain(identity)) fail(CREATE_FAILED, PART_IS_AN_EARLIER_PART);
  lock_part(part.get());
  int truncated;
  do {
    truncated = ::ftruncate(part.get(), 0);
  } while (truncated != 0 && errno == EINTR);
  if (truncated != 0) fail(CREATE_FAILED, system_message(errno));
  clear_nonblocking(part.get(), CREATE_FAILED);
  written_parts.add(part, identity);
  return part;
}

void emit(const ProgressSink& sink, const std::string& text) {
  try {
    sink(text);
  } catch (const std::exception& error) {
    fail(EMIT_FAILED, error.what());
  } catch (...) {
    fail(EMIT_FAILED, "unknown error");
  }
}

// The state of one job between its first and last event.
class SplitJob {
 public:
  SplitJob(const std::string& file_path, const ProgressSink& sink, const FileIdentity& input_identity,
           std::uint64_t total_lines)
      : file_path_(file_path), sink_(sink), input_identity_(input_identity), output_stem_(file_stem(file_path)) {
    counts_.total_lines = total_lines;
  }

  // Copies the events of `reader` into the parts; returns the reader's error, if reading
  // stopped on one, after the last part was closed.
  std::optional<XmlReadError> run(XmlPullReader& reader) {
    bool read_failed = false;
    for (bool more = true; more;) {
      if (!part_) open_next_part();
      reader.read_plain_events([this](const XmlEvent& event, std::string_view raw)
                                   __attribute__((always_inline)) { return copy_plain(event, raw); });
      if (!part_) continue;  // the lane ended a part
      part_->settle();
      event_buffer_.clear();
      const std::optional<XmlEvent> event = reader.read_event(event_buffer_);
      if (!event) {
        read_failed = true;
        break;
      }
      more = copy(*event);
    }
    close_part();
    if (read_failed) return reader.error();
    return std::nullopt;
  }

 private:
  // Writes one event into the current part and updates the counts; false at the end of input.
  bool copy(const XmlEvent& event) {
    switch (event.kind) {
      case XmlEventKind::start_tag:
      case XmlEventKind::end_tag:
      case XmlEventKind::empty_element_tag:
        write(event);
        if (count(event)) close_part_at_split();
        break;
      case XmlEventKind::declaration:
        saved_declaration_ = normalize_declaration(event);
        write(saved_declaration_->view());
        break;
      case XmlEventKind::end_of_input:
        return false;
      default:
        write(event);
        break;
    }
    return true;
  }

  // The fast lane's share of copy(), for texts and tags written as read; false once the part
  // has ended.
  [[gnu::always_inline]] bool copy_plain(const XmlEvent& event, std::string_view raw) {
    try {
      part_->write_plain(event, raw);
    } catch (const std::system_error& error) {
      fail(WRITE_FAILED, error.code().message());
    }
    if (event.kind == XmlEventKind::text || !count(event)) return true;
    close_part_at_split();
    return false;
  }

  // Counts a start, empty-element or end tag; true when the part ends after it.
  [[gnu::always_inline]] bool count(const XmlEvent& event) {
    switch (event.kind) {
      case XmlEventKind::start_tag:
        ++counts_.element_depth;
        ++counts_.part_elements;
        if (counts_.elements_seen == 0) saved_root_start_.emplace(event);  // the root
        ++counts_.elements_seen;
        return false;
      case XmlEventKind::empty_element_tag:
        ++counts_.part_elements;
        ++counts_.elements_seen;
        return false;
      case XmlEventKind::end_tag:
        --counts_.element_depth;
        return should_split(counts_);
      default:
        return false;
    }
  }

  void write(const XmlEvent& event) {
    try {
      part_->write_event(event);
    } catch (const std::system_error& error) {
      fail(WRITE_FAILED, error.code().message());
    }
  }

  void open_next_part() {
    const std::string name = part_file_name(output_stem_, part_number_);
    part_.emplace(create_part_file(sibling_path(file_path_, name), input_identity_, written_parts_));
    if (saved_declaration_) write(saved_declaration_->view());
    if (saved_root_start_) write(saved_root_start_->view());
    emit(sink_, PART_NOTICE.text(part_number_, name));
  }

  void close_part_at_split() {
    if (saved_root_start_) write(XmlEvent{XmlEventKind::end_tag, saved_root_start_->view().name(), 0});
    close_part();
    ++part_number_;
    counts_.part_elements = 0;
  }

  void close_part() {
    try {
      part_->flush_and_close();
    } catch (const std::system_error& error) {
      part_.reset();
      fail(WRITE_FAILED, error.code().message());
    }
    part_.reset();
  }

  const std::string& file_path_;
  const ProgressSink& sink_;
  const FileIdentity input_identity_;  // of the file being read, which no part may be
  WrittenParts written_parts_;         // which no later part may be
  const std::string output_stem_;
  std::uint64_t part_number_ = 1;
  SplitCounts counts_;
  std::optional<OwnedXmlEvent> saved_declaration_;
  std::optional<OwnedXmlEvent> saved_root_start_;
  std::string event_buffer_;
  std::optional<PartWriter> part_;  // dropped on a failure, which writes out what it buffered
};

}  // namespace

void splitter_file(const std::string& file_path, const ProgressSink& sink) {
  std::uint64_t total_lines;
  {
    const OpenInput input = open_input(file_path);
    emit(sink, std::string(COUNTING_NOTICE));
    total_lines = count_lines(input.file.get());
  }
  std::optional<XmlReadError> error;
  try {
    OpenInput input = open_input(file_path);
    XmlPullReader reader(std::move(input.file));
    SplitJob job(file_path, sink, input.identity, total_lines);
    error = job.run(reader);
  } catch (const std::bad_alloc&) {
    // The job, its event buffer included, is gone by now, so the text below can be made.
    fail(READ_FAILED, OUT_OF_MEMORY);
  }
  if (error) {
    if (error->read_error != 0) fail(READ_FAILED, system_message(error->read_error));
    throw SplitError(std::string(SYNTAX_ERROR) + " at byte offset " + std::to_string(error->offset) + ": " +
                     error->message);
  }
  emit(sink, std::string(DONE_NOTICE));
}

}  // namespace kestrune
