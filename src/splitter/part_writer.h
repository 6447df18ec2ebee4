#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "splitter/io_buffer.h"
#include "splitter/unique_fd.h"
#include "splitter/xml_event.h"

namespace kestrune {

// Writes events as markup into one part file through a buffer of IO_BUFFER_SIZE bytes.
// Failures are thrown as std::system_error carrying the system's error code.
class PartWriter {
 public:
  // Takes ownership of a part file opened for writing.
  explicit PartWriter(UniqueFd file);
  // A writer dropped without flush_and_close (the job is failing) still writes out what it
  // buffered as far as it can and closes the file; failures there are not reported.
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  void write_event(const XmlEvent& event);
  // The same as write_event for an event whose written form is `raw`, its very input bytes.
  // Events that follow each other in the reader's buffer are gathered and copied into the
  // output buffer in one go, at the latest by settle(), which the caller runs before the
  // reader's buffer is reused; bytes reach the file exactly as with write_event.
  void write_plain(const XmlEvent& event, std::string_view raw) {
    // The common case, an event right after the gathered ones that still fits, in two tests.
    const char* const raw_end = raw.data() + raw.size();
    if (raw.data() == pending_end_ && static_cast<std::size_t>(raw_end - pending_begin_) <= pending_room_) {
      pending_end_ = raw_end;
      return;
    }
    write_plain_apart(event, raw);
  }
  void settle() noexcept;
  // Writes out the buffer and closes the file; the file is closed even when this throws.
  void flush_and_close();

 private:
  void write_plain_apart(const XmlEvent& event, std::string_view raw);
  void append(std::string_view piece);
  void write_out_buffer();

  UniqueFd file_;
  std::size_t used_ = 0;
  // Gathered plain events, not yet in the buffer: [pending_begin_, pending_end_), which may
  // grow to pending_room_ bytes, the buffer's free space when gathering began.
  const char* pending_begin_ = nullptr;
  const char* pending_end_ = nullptr;
  std::size_t pending_room_ = 0;
  alignas(64) std::array<char, IO_BUFFER_SIZE> buffer_;
};

}  // namespace kestrune
