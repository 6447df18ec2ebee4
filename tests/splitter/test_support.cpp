/*
 * Supplies the tests with scratch folders, whole-file reads and writes, anonymous in-memory files,
 * and events that own their content. memory_file and contents_of are the two ends of the in-memory
 * path. read_all feeds bytes through memory_file into an XmlPullReader and copies each event out.
 * written sends events through a PartWriter into an in-memory file and reads the result back with
 * contents_of.
 */
#include "test_support.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "splitter/part_writer.h"

namespace kestrune::test {

// mkdtemp replaces the trailing XXXXXX in place, so the pattern is passed through data() and
// stored only afterwards. A failure throws rather than leaving an empty path.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload stops a failed removal from throwing out of the destructor, where the
// exception would end the program.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  // The stream state is checked only after the write, so a failed open and a failed write both end
  // in the same exception.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

UniqueFd memory_file(std::string_view bytes) {
  UniqueFd fd(::memfd_create("kestrune-test", MFD_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error("memfd_create failed");
  // write may take fewer bytes than it was asked to, so the loop resumes at done. A return of zero
  // counts as a failure so that the loop cannot spin forever.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("writing a memory file failed");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

std::string contents_of(int fd) {
  std::string bytes;
  char block[65536];
  // pread reads at an explicit offset and leaves the file position alone, so reading starts at
  // byte 0 wherever the descriptor points.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0) throw std::runtime_error("reading back a file failed");
    if (n == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
    at += n;
  }
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
  static const char* const names[] = {"start",   "end",         "empty",       "text",    "cdata",
                                      "comment", "declaration", "instruction", "doctype", "end-of-input"};
  // Long contents are cut short, so that a failure stays readable.
  const std::string shown = event.content.size() > 60 ? event.content.substr(0, 60) + "..." : event.content;
  // names is indexed by the kind's numeric value, so its order must follow XmlEventKind's
  // enumerators.
  return out << names[static_cast<int>(event.kind)] << "(\"" << shown << "\" size " << event.content.size() << ", "
             << event.name_length << ")";
}

Event start(std::string content, std::size_t name_length) {
  return {XmlEventKind::start_tag, std::move(content), name_length};
}
Event empty(std::string content, std::size_t name_length) {
  return {XmlEventKind::empty_element_tag, std::move(content), name_length};
}
Event end(std::string content) { return {XmlEventKind::end_tag, std::move(content), 0}; }
Event text(std::string content) { return {XmlEventKind::text, std::move(content), 0}; }
Event cdata(std::string content) { return {XmlEventKind::cdata, std::move(content), 0}; }
Event comment(std::string content) { return {XmlEventKind::comment, std::move(content), 0}; }
Event declaration(std::string content) { return {XmlEventKind::declaration, std::move(content), 3}; }
Event instruction(std::string content) { return {XmlEventKind::processing_instruction, std::move(content), 0}; }
Event doctype(std::string content) { return {XmlEventKind::document_type, std::move(content), 0}; }

ReadOutcome read_all(std::string_view bytes, std::size_t block_size) {
  XmlPullReader reader(memory_file(bytes), block_size);
  return read_all(reader);
}

// The content is copied into a std::string at once, so the stored events do not depend on
// event_buffer, which is cleared on the next pass.
ReadOutcome read_all(XmlPullReader& reader) {
  ReadOutcome outcome;
  std::string event_buffer;
  for (;;) {
    event_buffer.clear();
    const std::optional<XmlEvent> event = reader.read_event(event_buffer);
    // A missing event means a read error; the events read before it stay in the outcome next to
    // the error.
    if (!event) {
      outcome.failed = true;
      outcome.error = reader.error();
      return outcome;
    }
    // end_of_input stops the loop and is not stored, as ReadOutcome's events exclude it.
    if (event->kind == XmlEventKind::end_of_input) return outcome;
    outcome.events.push_back({event->kind, std::string(event->content), event->name_length});
  }
}

// The file is moved into PartWriter, so a dup of its descriptor stays open to read the bytes back
// after flush_and_close. Both descriptors share one file, and contents_of reads it from offset 0.
std::string written(const std::vector<Event>& events) {
  UniqueFd file = memory_file("");
  const int fd = file.get();
  UniqueFd keep(::dup(fd));
  PartWriter writer(std::move(file));
  for (const Event& event : events) writer.write_event({event.kind, event.content, event.name_length});
  writer.flush_and_close();
  return contents_of(keep.get());
}

}  // namespace kestrune::test
