#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "splitter/byte_index.h"
#include "splitter/io_buffer.h"
#include "splitter/open_elements.h"
#include "splitter/unique_fd.h"
#include "splitter/xml_bytes.h"
#include "splitter/xml_event.h"

namespace kestrune {

// Where and why reading stopped on an error.
struct XmlReadError {
  std::uint64_t offset = 0;  // byte offset in the input of the faulty construct or failed read
  std::string message;
  int read_error = 0;  // the system's error number when reading the input failed; 0 for bad syntax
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

  // The error of an input that ends inside an element, once read_event has returned the end of
  // the input: reading itself lets the end close nothing, but such an input was cut off.
  std::optional<XmlReadError> end_inside_element() const;

  // Whether the input was read up to its end, and how many bytes were read from it.
  bool read_to_end() const { return input_ended_; }
  std::uint64_t bytes_read() const { return offset_of(end_); }

  // The fast lane for the bulk of a document: reads on from where read_event stopped, as long
  // as the next event is a text, start tag, empty-element tag or end tag that lies whole in the
  // read buffer and is written back as its very input bytes, and calls
  // `on_event(const XmlEvent&, std::string_view raw)` for each, `raw` being those input bytes.
  // It returns before anything else (a refill, another kind, an error to report, an end tag
  // with blanks, quotes it leaves to the general path) or once `on_event` returns false;
  // read_event then goes on from there. `raw` stays valid until the next read_event.
  template <class OnEvent>
  void read_plain_events(OnEvent&& on_event);

 private:
  enum class State { at_start, outside_markup, after_lt, finished };

  std::optional<XmlEvent> read_outside_markup(std::string& event_buffer);
  std::optional<XmlEvent> read_markup(std::string& event_buffer);
  std::optional<XmlEvent> read_tag(std::string& event_buffer);
  std::optional<XmlEvent> read_end_tag(std::string& event_buffer);
  std::optional<XmlEvent> read_bang(std::string& event_buffer);
  std::optional<XmlEvent> read_delimited(std::string& event_buffer, XmlEventKind kind, char closer);
  std::optional<XmlEvent> read_document_type(std::string& event_buffer);
  std::optional<XmlEvent> read_question(std::string& event_buffer);

  bool skip_byte_order_mark();
  // Reads the next block once the read buffer is used up. True when there are bytes to go on
  // with; false at the end of the input, and when the read failed: that error is then recorded
  // (failed_), so a caller treats both alike, with fail() or finish(), unless it must use
  // bytes held for the construct.
  bool refill();
  bool read_block(char* into, std::size_t size, std::size_t& got);
  bool match_keyword(std::string_view keyword, bool any_case, const char* what);
  std::uint64_t offset_of(const char* p) const {
    return buffer_offset_ + static_cast<std::uint64_t>(p - buffer_.data());
  }
  void enter_markup(const char* lt) {
    markup_offset_ = offset_of(lt);
    pos_ = lt + 1;
    state_ = State::after_lt;
  }

  // Indexes the read buffer as it is now, once per filling.
  void index_buffer() {
    if (indexed_generation_ == generation_) return;
    index_.build(buffer_.data(), static_cast<std::size_t>(end_ - buffer_.data()));
    indexed_generation_ = generation_;
  }

  void begin_construct(std::string& event_buffer);
  std::string_view take_construct(const char* stop);
  // The construct from pos_ up to the next `stop` byte, which stays unconsumed, or up to the end
  // of the input (`stop` then null); nothing when the input cannot be read.
  struct Taken {
    std::string_view bytes;
    const char* stop;
  };
  std::optional<Taken> take_until(std::string& event_buffer, char stop);
  std::size_t construct_length(const char* at) const;
  char construct_byte_before(const char* at, std::size_t back) const;

  // Stops reading with an error; after a failed read that error stands instead.
  std::optional<XmlEvent> fail(std::uint64_t offset, std::string message, int read_error = 0);
  // Stops reading at the end of the input, or with nothing after a failed read.
  std::optional<XmlEvent> finish();
  static XmlEvent end_of_input() { return {}; }

  UniqueFd input_;
  std::size_t block_size_;
  bool input_ended_ = false;
  State state_ = State::at_start;
  // The index reads whole blocks, a little past the bytes read, and the fast lane reads names
  // 16 bytes at a time.
  static_assert(ByteIndex::SLACK >= OpenElements::KEY_SIZE && ByteIndex::SLACK >= 16);
  alignas(64) std::array<char, IO_BUFFER_SIZE + ByteIndex::SLACK> buffer_{};
  std::uint64_t generation_ = 0;  // counts the fillings of buffer_
  std::uint64_t indexed_generation_ = ~std::uint64_t{0};
  ByteIndex index_;
  const char* pos_;
  const char* end_;
  std::uint64_t buffer_offset_ = 0;  // input offset of buffer_[0]
  std::uint64_t markup_offset_ = 0;  // input offset of the "<" of the markup being read

  // The construct being collected: its bytes already moved to the event buffer (from
  // spill_start_ on) followed by [mark_, pos_) of the read buffer.
  std::string* spill_ = nullptr;
  std::size_t spill_start_ = 0;
  const char* mark_ = nullptr;

  OpenElements open_elements_;

  XmlReadError error_;
  bool failed_ = false;
};

template <class OnEvent>
void XmlPullReader::read_plain_events(OnEvent&& on_event) {
  if (state_ != State::outside_markup && state_ != State::after_lt) return;
  index_buffer();
  const char* const base = buffer_.data();
  const auto size = static_cast<std::size_t>(end_ - base);
  // The next construct begins at i: after a text the reader stands just past its "<". The
  // position stays local until the lane returns; standing before a "<" then reads on as
  // standing just past it would.
  const std::size_t start = static_cast<std::size_t>((state_ == State::after_lt ? pos_ - 1 : pos_) - base);
  std::size_t i = start;
  for (;;) {
    if (i == size) break;
    if (base[i] != '<') {
      const std::size_t lt = index_.next_lt(i);
      if (lt == ByteIndex::NONE) break;  // the text may go on in the next block
      const std::string_view text(base + i, lt - i);
      i = lt;
      if (!on_event(XmlEvent{XmlEventKind::text, text, 0}, text)) break;
    }
    const std::size_t body = i + 1;
    if (body == size || base[body] == '!' || base[body] == '?') break;
    const std::size_t gt = index_.next_gt(body);
    if (gt == ByteIndex::NONE) break;
    // Names are read with 16-byte loads: the buffer's slack keeps them inside it.
    XmlEvent event;
    if (base[body] == '/') {
      const char* const name = base + body + 1;
      const std::size_t length = gt - body - 1;
      // A name equal to the open one ends in the same byte: blanks the general path would trim
      // are found without loading it.
      if (open_elements_.empty() || !open_elements_.top_is_padded(name, length) ||
          open_elements_.top_ends_in_end_tag_space()) {
        break;
      }
      open_elements_.pop();
      event = {XmlEventKind::end_tag, std::string_view(name, length), 0};
    } else {
      // With double quotes alone, and an even number of them, that ">" lies outside quotes.
      if (!index_.quotes_paired(body, gt)) break;
      std::string_view content(base + body, gt - body);
      const std::size_t name_length = xml_bytes::name_length_padded(content.data(), content.size());
      if (!content.empty() && content.back() == '/') {
        content.remove_suffix(1);
        event = {XmlEventKind::empty_element_tag, content, std::min(name_length, content.size())};
      } else {
        event = {XmlEventKind::start_tag, content, name_length};
        open_elements_.push_padded(content.data(), name_length);
      }
    }
    const std::string_view raw(base + i, gt + 1 - i);
    i = gt + 1;
    if (!on_event(event, raw)) break;
  }
  if (i != start) {
    pos_ = base + i;
    state_ = State::outside_markup;
  }
}

}  // namespace kestrune
