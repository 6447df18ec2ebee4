#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "splitter/io_buffer.h"
#include "splitter/unique_fd.h"
#include "splitter/xml_event.h"

namespace kestrune {

// Where and why reading stopped on an error.
struct XmlReadError {
  std::uint64_t offset = 0;  // byte offset in the input of the faulty construct or failed read
  std::string message;
};

// Reads one XML document from a file as a stream of events, working on bytes: references are
// not decoded, names and attributes not checked, and only end tags are matched against the
// open elements. Text keeps its whitespace and empty-element tags stay single events.
class XmlPullReader {
 public:
  // Takes ownership of `input` and reads it in blocks of `block_size` bytes (at most
  // IO_BUFFER_SIZE; smaller blocks only let tests move the refills around).
  explicit XmlPullReader(UniqueFd input, std::size_t block_size = IO_BUFFER_SIZE);

  // Reads the next event. A construct that spans refills of the read buffer is appended to
  // `event_buffer` and the event's content lies there; otherwise it lies in the reader's own
  // buffer. Either way it stays valid until the next call. Returns std::nullopt on an error,
  // which error() then describes; after an error or the end of input every call returns the
  // end of input without reading.
  std::optional<XmlEvent> read_event(std::string& event_buffer);

  const XmlReadError& error() const { return error_; }

 private:
  enum class State { at_start, outside_markup, after_lt, finished };
  enum class Fill { data, end, failed };

  std::optional<XmlEvent> read_outside_markup(std::string& event_buffer);
  std::optional<XmlEvent> read_markup(std::string& event_buffer);
  std::optional<XmlEvent> read_tag(std::string& event_buffer);
  std::optional<XmlEvent> read_end_tag(std::string& event_buffer);
  std::optional<XmlEvent> read_bang(std::string& event_buffer);
  std::optional<XmlEvent> read_delimited(std::string& event_buffer, XmlEventKind kind, char closer);
  std::optional<XmlEvent> read_document_type(std::string& event_buffer);
  std::optional<XmlEvent> read_question(std::string& event_buffer);

  bool skip_byte_order_mark();
  Fill refill();
  bool read_block(char* into, std::size_t size, std::size_t& got);
  bool match_keyword(std::string_view keyword, bool any_case, const char* what);
  std::uint64_t offset_of(const char* p) const { return buffer_offset_ + static_cast<std::uint64_t>(p - buffer_.data()); }
  void enter_markup(const char* lt);

  void begin_construct(std::string& event_buffer);
  std::string_view take_construct(const char* stop);
  std::size_t construct_length(const char* at) const;
  char construct_byte_before(const char* at, std::size_t back) const;

  std::optional<XmlEvent> fail(std::uint64_t offset, std::string message);
  static XmlEvent end_of_input() { return {}; }

  UniqueFd input_;
  std::size_t block_size_;
  bool input_ended_ = false;
  State state_ = State::at_start;
  std::array<char, IO_BUFFER_SIZE> buffer_;
  const char* pos_;
  const char* end_;
  std::uint64_t buffer_offset_ = 0;  // input offset of buffer_[0]
  std::uint64_t markup_offset_ = 0;  // input offset of the "<" of the markup being read

  // The construct being collected: its bytes already moved to the event buffer (from
  // spill_start_ on) followed by [mark_, pos_) of the read buffer.
  std::string* spill_ = nullptr;
  std::size_t spill_start_ = 0;
  const char* mark_ = nullptr;

  // Names of the open elements, back to back; open_name_starts_ holds where each begins.
  std::string open_names_;
  std::vector<std::size_t> open_name_starts_;

  XmlReadError error_;
};

}  // namespace kestrune
