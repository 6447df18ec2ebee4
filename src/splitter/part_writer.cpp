#include "splitter/part_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrune {
namespace {

struct WrittenForm {
  std::string_view open;
  std::string_view close;
};

WrittenForm written_form(XmlEventKind kind) {
  switch (kind) {
    case XmlEventKind::start_tag:
      return {"<", ">"};
    case XmlEventKind::empty_element_tag:
      return {"<", "/>"};
    case XmlEventKind::end_tag:
      return {"</", ">"};
    case XmlEventKind::cdata:
      return {"<![CDATA[", "]]>"};
    case XmlEventKind::comment:
      return {"<!--", "-->"};
    case XmlEventKind::declaration:
    case XmlEventKind::processing_instruction:
      return {"<?", "?>"};
    case XmlEventKind::document_type:
      return {"<!DOCTYPE ", ">"};
    case XmlEventKind::text:
    case XmlEventKind::end_of_input:
      break;
  }
  return {};
}

// Writes all of [data, data + size) unless the system refuses; returns how much was written
// and leaves errno set when that is less than `size`.
std::size_t write_fully(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done;
    }
    if (n == 0) {
      errno = EIO;
      return done;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Empty views may carry no pointer at all, which memcpy must not be given.
char* copy_bytes(char* out, std::string_view bytes) {
  if (bytes.empty()) return out;
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

[[noreturn]] void throw_errno() { throw std::system_error(errno, std::generic_category()); }

}  // namespace

PartWriter::PartWriter(UniqueFd file) : file_(std::move(file)) {}

PartWriter::~PartWriter() {
  if (!file_.valid()) return;
  settle();
  write_fully(file_.get(), buffer_.data(), used_);
  file_.reset();
}

void PartWriter::settle() noexcept {
  // Gathered only while it fits: see write_plain.
  const auto size = static_cast<std::size_t>(pending_end_ - pending_begin_);
  copy_bytes(buffer_.data() + used_, {pending_begin_, size});
  used_ += size;
  pending_begin_ = pending_end_ = nullptr;
  pending_room_ = 0;
}

// An event that does not follow the gathered ones or no longer fits beside them: it begins a
// new gathering when nothing is gathered and it fits, and is written as an event otherwise.
void PartWriter::write_plain_apart(const XmlEvent& event, std::string_view raw) {
  if (pending_begin_ == pending_end_ && raw.size() < buffer_.size() && used_ + raw.size() <= buffer_.size()) {
    pending_begin_ = raw.data();
    pending_end_ = raw.data() + raw.size();
    pending_room_ = buffer_.size() - used_;
    return;
  }
  write_event(event);
}

void PartWriter::write_event(const XmlEvent& event) {
  settle();
  if (event.kind == XmlEventKind::end_of_input) return;
  const WrittenForm form = written_form(event.kind);
  const std::size_t total = form.open.size() + event.content.size() + form.close.size();
  if (total <= buffer_.size() - used_ && total < buffer_.size()) {  // the common case: all pieces fit
    char* out = buffer_.data() + used_;
    out = copy_bytes(out, form.open);
    out = copy_bytes(out, event.content);
    copy_bytes(out, form.close);
    used_ += total;
    return;
  }
  append(form.open);
  append(event.content);
  append(form.close);
}

// A piece that does not fit first writes out the buffer; a piece of a whole buffer or more then
// goes straight to the file, a shorter one into the buffer.
void PartWriter::append(std::string_view piece) {
  if (piece.size() > buffer_.size() - used_) write_out_buffer();
  if (piece.size() >= buffer_.size()) {
    if (write_fully(file_.get(), piece.data(), piece.size()) < piece.size()) throw_errno();
    return;
  }
  copy_bytes(buffer_.data() + used_, piece);
  used_ += piece.size();
}

void PartWriter::write_out_buffer() {
  const std::size_t written = write_fully(file_.get(), buffer_.data(), used_);
  if (written < used_) {
    const int error = errno;
    // Keep what did not reach the file, so that the destructor can still try to write it.
    std::memmove(buffer_.data(), buffer_.data() + written, used_ - written);
    used_ -= written;
    throw std::system_error(error, std::generic_category());
  }
  used_ = 0;
}

void PartWriter::flush_and_close() {
  settle();
  try {
    write_out_buffer();
  } catch (...) {
    used_ = 0;
    file_.reset();
    throw;
  }
  if (::close(file_.release()) != 0 && errno != EINTR) throw_errno();
}

}  // namespace kestrune
