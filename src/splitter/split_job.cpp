#include "splitter/split_job.h"

#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "splitter/count_lines.h"
#include "splitter/job_files.h"
#include "splitter/normalize_declaration.h"
#include "splitter/part_file_name.h"
#include "splitter/part_writer.h"
#include "splitter/progress_texts.h"
#include "splitter/split_rules.h"
#include "splitter/system_message.h"
#include "splitter/xml_pull_reader.h"

namespace kestrune {
namespace {

// Only one event is ever held whole (the rest streams), so that is what outgrew the memory.
constexpr std::string_view OUT_OF_MEMORY = "memory ran out while holding one event (a text, tag or comment) whole";
constexpr std::string_view INPUT_CHANGED = "the input file changed while it was split";

void emit(const ProgressSink& sink, const std::string& text) {
  try {
    sink(text);
  } catch (const std::exception& error) {
    fail_split(EMIT_FAILED, error.what());
  } catch (...) {
    fail_split(EMIT_FAILED, "unknown error");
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
  // stopped on one or the input ended inside an element, after the last part was closed.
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
    return reader.end_inside_element();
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
      fail_split(WRITE_FAILED, error.code().message());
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
      fail_split(WRITE_FAILED, error.code().message());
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
      fail_split(WRITE_FAILED, error.code().message());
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

[[noreturn]] void fail_split(std::string_view step, std::string_view cause) {
  std::string text(step);
  text += ": ";
  text += cause;
  throw SplitError(text);
}

// Both passes read the one open input, so the second reads the very file the first counted. A
// writer that changes it meanwhile (an export still being written, a file emptied and written
// again) shows in the file's size or modification time, or in a second pass that read another
// number of bytes than the first; the parts then hold no single version of the input, and the
// job fails instead of ending as if they did.
void splitter_file(const std::string& file_path, const ProgressSink& sink) {
  InputFile input(file_path);
  emit(sink, std::string(COUNTING_NOTICE));
  LineCount count;
  try {
    count = count_lines(input.get());
  } catch (const std::system_error& error) {
    fail_split(READ_FAILED, error.code().message());
  }
  if (input.changed()) fail_split(READ_FAILED, INPUT_CHANGED);
  input.rewind();

  std::optional<XmlReadError> error;
  bool read_other_bytes = false;
  try {
    XmlPullReader reader(input.duplicate());
    SplitJob job(file_path, sink, input.identity(), count.lines);
    error = job.run(reader);
    read_other_bytes = reader.read_to_end() && reader.bytes_read() != count.bytes;
  } catch (const std::bad_alloc&) {
    // The job, its event buffer included, is gone by now, so the text below can be made.
    fail_split(READ_FAILED, OUT_OF_MEMORY);
  }
  if (error && error->read_error != 0) fail_split(READ_FAILED, system_message(error->read_error));
  // A changed input explains a syntax error too, so it is named first.
  if (read_other_bytes || input.changed()) fail_split(READ_FAILED, INPUT_CHANGED);
  if (error) {
    throw SplitError(std::string(SYNTAX_ERROR) + " at byte offset " + std::to_string(error->offset) + ": " +
                     error->message);
  }
  emit(sink, std::string(DONE_NOTICE));
}

}  // namespace kestrune
