#pragma once
// Helpers shared by the split engine's tests: temporary folders, in-memory files and events
// that own their bytes.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "splitter/io_buffer.h"
#include "splitter/unique_fd.h"
#include "splitter/xml_event.h"
#include "splitter/xml_pull_reader.h"

namespace kestrune::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// An anonymous file holding `bytes`, positioned at its start.
UniqueFd memory_file(std::string_view bytes);
// Everything in the file open at `fd`, from its start.
std::string contents_of(int fd);

// An event with its own copy of the content, comparable and printable.
struct Event {
  XmlEventKind kind;
  std::string content;
  std::size_t name_length = 0;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& event);

Event start(std::string content, std::size_t name_length);
Event empty(std::string content, std::size_t name_length);
Event end(std::string content);
Event text(std::string content);
Event cdata(std::string content);
Event comment(std::string content);
Event declaration(std::string content);
Event instruction(std::string content);
Event doctype(std::string content);

struct ReadOutcome {
  std::vector<Event> events;  // without the final end of input
  bool failed = false;
  XmlReadError error;
};

// Reads all of `bytes` with reads of `block_size` bytes.
ReadOutcome read_all(std::string_view bytes, std::size_t block_size = IO_BUFFER_SIZE);
// Reads every event left in `reader`, up to the end of input or an error.
ReadOutcome read_all(XmlPullReader& reader);

// The bytes a PartWriter writes for `events`.
std::string written(const std::vector<Event>& events);

}  // namespace kestrune::test
