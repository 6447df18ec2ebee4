#include "splitter/xml_pull_reader.h"

#include "splitter/system_message.h"
#include "splitter/xml_bytes.h"
#include "text/ascii.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrune {
namespace {

using xml_bytes::find_byte;
using xml_bytes::is_end_tag_space;
using xml_bytes::is_name_end;

std::size_t name_length_of(std::string_view content) { return xml_bytes::name_length(content.data(), content.size()); }

// Names quoted in error messages are cut short, as they may be long, and their control bytes
// are written as \xHH: a NUL would end the message where it is passed as a C string, and a form
// feed or tab would show two different names alike.
std::string quoted_name(std::string_view name) {
  constexpr std::size_t limit = 64;
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : name.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += HEX[byte >> 4];
      text += HEX[byte & 0xF];
    } else {
      text += c;
    }
  }
  if (name.size() > limit) text += "...";
  return text;
}

}  // namespace

XmlPullReader::XmlPullReader(UniqueFd input, std::size_t block_size)
    : input_(std::move(input)),
      block_size_(std::clamp<std::size_t>(block_size, 1, IO_BUFFER_SIZE)),
      pos_(buffer_.data()),
      end_(buffer_.data()) {}

std::optional<XmlEvent> XmlPullReader::read_event(std::string& event_buffer) {
  switch (state_) {
    case State::finished:
      return end_of_input();
    case State::at_start:
      if (!skip_byte_order_mark()) return std::nullopt;
      state_ = State::outside_markup;
      [[fallthrough]];
    case State::outside_markup:
      return read_outside_markup(event_buffer);
    case State::after_lt:
      return read_markup(event_buffer);
  }
  return end_of_input();
}

std::optional<XmlReadError> XmlPullReader::end_inside_element() const {
  if (open_elements_.empty()) return std::nullopt;
  return XmlReadError{bytes_read(), "the input ends inside <" + quoted_name(open_elements_.top()) + ">"};
}

bool XmlPullReader::read_block(char* into, std::size_t size, std::size_t& got) {
  got = 0;
  if (input_ended_) return true;
  ssize_t n;
  do {
    n = ::read(input_.get(), into, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int error = errno;
    fail(offset_of(into), "failed to read the input: " + system_message(error), error);
    return false;
  }
  if (n == 0) input_ended_ = true;
  got = static_cast<std::size_t>(n);
  return true;
}

// Looks at the first three bytes, reading until they are there even when the input delivers
// fewer at a time, so that where reads end cannot change the result.
bool XmlPullReader::skip_byte_order_mark() {
  while (end_ - buffer_.data() < 3 && !input_ended_) {
    const auto filled = static_cast<std::size_t>(end_ - buffer_.data());
    char* into = buffer_.data() + filled;
    std::size_t got;
    if (!read_block(into, std::min(block_size_, IO_BUFFER_SIZE - filled), got)) return false;
    end_ += got;
    ++generation_;
  }
  if (end_ - buffer_.data() >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
  return true;
}

bool XmlPullReader::refill() {
  // The read buffer is reused: bytes of the construct in progress move to the event buffer.
  if (spill_) spill_->append(mark_, end_);
  buffer_offset_ += static_cast<std::uint64_t>(end_ - buffer_.data());
  pos_ = end_ = mark_ = buffer_.data();
  std::size_t got;
  ++generation_;
  if (!read_block(buffer_.data(), block_size_, got)) return false;
  end_ += got;
  return got != 0;
}

void XmlPullReader::begin_construct(std::string& event_buffer) {
  spill_ = &event_buffer;
  spill_start_ = event_buffer.size();
  mark_ = pos_;
}

std::string_view XmlPullReader::take_construct(const char* stop) {
  std::string& spilled = *spill_;
  spill_ = nullptr;
  if (spilled.size() == spill_start_) return {mark_, static_cast<std::size_t>(stop - mark_)};
  spilled.append(mark_, stop);
  return {spilled.data() + spill_start_, spilled.size() - spill_start_};
}

std::optional<XmlPullReader::Taken> XmlPullReader::take_until(std::string& event_buffer, char stop) {
  begin_construct(event_buffer);
  for (;;) {
    if (const char* found = find_byte(pos_, end_, stop)) return Taken{take_construct(found), found};
    if (!refill()) {
      if (failed_) return std::nullopt;
      return Taken{take_construct(end_), nullptr};
    }
  }
}

std::size_t XmlPullReader::construct_length(const char* at) const {
  return spill_->size() - spill_start_ + static_cast<std::size_t>(at - mark_);
}

char XmlPullReader::construct_byte_before(const char* at, std::size_t back) const {
  const auto in_buffer = static_cast<std::size_t>(at - mark_);
  if (back <= in_buffer) return at[-static_cast<std::ptrdiff_t>(back)];
  return (*spill_)[spill_->size() - (back - in_buffer)];
}

std::optional<XmlEvent> XmlPullReader::fail(std::uint64_t offset, std::string message, int read_error) {
  spill_ = nullptr;
  state_ = State::finished;
  // A construct that a failed read cut short is not reported over that failure.
  if (!failed_) error_ = {offset, std::move(message), read_error};
  failed_ = true;
  return std::nullopt;
}

std::optional<XmlEvent> XmlPullReader::finish() {
  state_ = State::finished;
  if (failed_) return std::nullopt;
  return end_of_input();
}

std::optional<XmlEvent> XmlPullReader::read_outside_markup(std::string& event_buffer) {
  if (pos_ == end_ && !refill()) return finish();
  if (*pos_ == '<') {
    enter_markup(pos_);
    return read_markup(event_buffer);
  }
  const auto text = take_until(event_buffer, '<');
  if (!text) return std::nullopt;
  if (text->stop) enter_markup(text->stop);
  return XmlEvent{XmlEventKind::text, text->bytes, 0};
}

std::optional<XmlEvent> XmlPullReader::read_markup(std::string& event_buffer) {
  if (pos_ == end_ && !refill()) return finish();  // a "<" as the input's last byte is dropped
  state_ = State::outside_markup;
  switch (*pos_) {
    case '!':
      return read_bang(event_buffer);
    case '/':
      return read_end_tag(event_buffer);
    case '?':
      return read_question(event_buffer);
    default:
      return read_tag(event_buffer);
  }
}

// Start and empty-element tags end at the first ">" outside quotes, or at the end of input.
std::optional<XmlEvent> XmlPullReader::read_tag(std::string& event_buffer) {
  begin_construct(event_buffer);
  char quote = 0;  // the quote whose run goes on past the buffer read so far
  std::string_view content;
  for (;;) {
    index_buffer();
    const std::size_t gt = index_.tag_end(static_cast<std::size_t>(pos_ - buffer_.data()), quote);
    if (gt != ByteIndex::NONE) {
      content = take_construct(buffer_.data() + gt);
      pos_ = buffer_.data() + gt + 1;
      break;
    }
    if (!refill()) {
      if (failed_) return std::nullopt;
      content = take_construct(end_);
      break;
    }
  }
  if (!content.empty() && content.back() == '/') {
    content.remove_suffix(1);
    return XmlEvent{XmlEventKind::empty_element_tag, content, name_length_of(content)};
  }
  const std::size_t name_length = name_length_of(content);
  open_elements_.push(content.substr(0, name_length));
  return XmlEvent{XmlEventKind::start_tag, content, name_length};
}

// End tags run to the first ">" (quotes play no part) and must close the innermost open element.
std::optional<XmlEvent> XmlPullReader::read_end_tag(std::string& event_buffer) {
  ++pos_;  // the "/"
  const auto taken = take_until(event_buffer, '>');
  if (!taken) return std::nullopt;
  if (taken->stop) pos_ = taken->stop + 1;
  std::string_view name = taken->bytes;
  std::size_t trimmed = name.size();
  while (trimmed > 0 && is_end_tag_space(name[trimmed - 1])) --trimmed;
  if (trimmed > 0) name = name.substr(0, trimmed);  // a name of whitespace only stays whole

  if (open_elements_.empty()) {
    return fail(markup_offset_, "end tag </" + quoted_name(name) + "> closes no open element");
  }
  if (!open_elements_.top_is(name)) {
    return fail(markup_offset_, "end tag </" + quoted_name(name) + "> does not match the open element <" +
                                    quoted_name(open_elements_.top()) + ">");
  }
  open_elements_.pop();
  return XmlEvent{XmlEventKind::end_tag, name, 0};
}

// Consumes `keyword`, which must follow byte for byte (any letter case when `any_case`).
bool XmlPullReader::match_keyword(std::string_view keyword, bool any_case, const char* what) {
  for (char expected : keyword) {
    if (pos_ == end_ && !refill()) {
      fail(markup_offset_, std::string(what) + " cut off by the end of the input");
      return false;
    }
    const char c = any_case ? ascii_upper(*pos_) : *pos_;
    if (c != expected) {
      fail(markup_offset_, std::string("malformed ") + what + " opening");
      return false;
    }
    ++pos_;
  }
  return true;
}

std::optional<XmlEvent> XmlPullReader::read_bang(std::string& event_buffer) {
  ++pos_;  // the "!"
  if (pos_ == end_ && !refill()) return fail(markup_offset_, "\"<!\" at the end of the input");
  switch (*pos_) {
    case '[':
      if (!match_keyword("[CDATA[", true, "CDATA section")) return std::nullopt;
      return read_delimited(event_buffer, XmlEventKind::cdata, ']');
    case '-':
      if (!match_keyword("--", false, "comment")) return std::nullopt;
      return read_delimited(event_buffer, XmlEventKind::comment, '-');
    case 'D':
    case 'd':
      if (!match_keyword("DOCTYPE", true, "document type")) return std::nullopt;
      return read_document_type(event_buffer);
    default:
      return fail(markup_offset_, "\"<!\" followed by neither \"[CDATA[\", \"--\" nor \"DOCTYPE\"");
  }
}

// CDATA sections and comments: the content runs to the first ">" directly after two `closer`
// bytes of the content itself ("]]>" or "-->"), however the refills fall.
std::optional<XmlEvent> XmlPullReader::read_delimited(std::string& event_buffer, XmlEventKind kind, char closer) {
  begin_construct(event_buffer);
  for (;;) {
    if (const char* gt = find_byte(pos_, end_, '>')) {
      if (construct_length(gt) >= 2 && construct_byte_before(gt, 1) == closer &&
          construct_byte_before(gt, 2) == closer) {
        std::string_view content = take_construct(gt);
        content.remove_suffix(2);
        pos_ = gt + 1;
        return XmlEvent{kind, content, 0};
      }
      pos_ = gt + 1;
      continue;
    }
    if (!refill()) {
      return fail(markup_offset_, kind == XmlEventKind::cdata ? "CDATA section not closed by \"]]>\""
                                                              : "comment not closed by \"-->\"");
    }
  }
}

// A document type ends at the first ">" that balances the "<" and ">" bytes before it; quotes,
// comments and brackets inside it are not considered.
std::optional<XmlEvent> XmlPullReader::read_document_type(std::string& event_buffer) {
  for (;;) {  // the whitespace after the keyword
    if (pos_ == end_ && !refill()) return fail(markup_offset_, "document type cut off by the end of the input");
    if (!is_name_end(*pos_)) break;
    ++pos_;
  }
  begin_construct(event_buffer);
  std::uint64_t unclosed = 0;
  for (;;) {
    const char* gt = find_byte(pos_, end_, '>');
    const char* stop = gt ? gt : end_;
    unclosed += static_cast<std::uint64_t>(std::count(pos_, stop, '<'));
    if (gt) {
      if (unclosed == 0) {
        std::string_view content = take_construct(gt);
        pos_ = gt + 1;
        if (content.empty()) return fail(markup_offset_, "document type without content");
        return XmlEvent{XmlEventKind::document_type, content, 0};
      }
      --unclosed;
      pos_ = gt + 1;
      continue;
    }
    if (!refill()) return fail(markup_offset_, "document type not closed by \">\"");
  }
}

// "<?" constructs run to the first ">" and must end in "?" there; "xml" and a blank make a
// declaration, anything else a processing instruction.
std::optional<XmlEvent> XmlPullReader::read_question(std::string& event_buffer) {
  ++pos_;  // the "?"
  const auto taken = take_until(event_buffer, '>');
  if (!taken) return std::nullopt;
  if (taken->stop) pos_ = taken->stop + 1;
  std::string_view body = taken->bytes;
  if (body.size() < 2 || body.back() != '?') {
    return fail(markup_offset_, "processing instruction not closed by \"?>\"");
  }
  body.remove_suffix(1);
  if (body.size() >= 4 && body.substr(0, 3) == "xml" && is_name_end(body[3])) {
    return XmlEvent{XmlEventKind::declaration, body, 3};
  }
  return XmlEvent{XmlEventKind::processing_instruction, body, 0};
}

}  // namespace kestrune
