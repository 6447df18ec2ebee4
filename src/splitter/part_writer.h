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
    const bool follows = pending_.empty() || pending_.data() + pending_.size() == raw.data();
    if (follows && raw.size() < buffer_.size() && used_ + pending_.size() + raw.size() <= buffer_.size()) {
      pending_ = pending_.empty() ? raw : std::string_view(pending_.data(), pending_.size() + raw.size());
      return;
    }
    write_event(event);
  }
  void settle() noexcept;
  // Writes out the buffer and closes the file; the file is closed even when this throws.
  void flush_and_close();

 private:
  void append(std::string_view piece);
  void write_out_buffer();

  UniqueFd file_;
  std::size_t used_ = 0;
  std::string_view pending_;  // gathered plain events, not yet in the buffer
  alignas(64) std::array<char, IO_BUFFER_SIZE> buffer_;
};

}  // namespace kestrune
