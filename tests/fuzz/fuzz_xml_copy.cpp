// Feeds arbitrary bytes through the pull reader and the part writer. Checks that the reader
// gives the same events as a plain, unbuffered reading of the whole input (whatever the read
// size), that the writer writes exactly the events' written forms, and that an input read
// without an error is copied with no other change than these:
//   a leading UTF-8 byte-order mark and a "<" at the very end are dropped; whitespace before
//   the ">" of an end tag is dropped; the CDATA keyword is written in capitals; the DOCTYPE
//   keyword is written in capitals followed by one space; a construct cut off by the end of
//   the input is written closed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "splitter/declaration_encoding.h"
#include "splitter/io_buffer.h"
#include "splitter/normalize_declaration.h"
#include "splitter/part_writer.h"
#include "splitter/unique_fd.h"
#include "splitter/xml_pull_reader.h"
#include "test_support.h"

using namespace kestrune;
using kestrune::test::contents_of;
using kestrune::test::memory_file;

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

struct Event {
  XmlEventKind kind;
  std::string content;
  std::size_t name_length;
  std::size_t begin = 0, end = 0;  // input span (reference reading only)
  bool cut = false;                // ended by the end of the input, not by its ">"
  bool operator==(const Event& o) const {
    return kind == o.kind && content == o.content && name_length == o.name_length;
  }
};

struct Reading {
  std::vector<Event> events;
  bool error = false;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool starts_any_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upper(s[i]) != prefix[i]) return false;
  }
  return true;
}

// The reading rules applied one byte at a time to the whole input at once.
Reading reference_read(std::string_view in) {
  Reading r;
  std::vector<std::string> open;
  std::size_t i = in.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  const auto error = [&] {
    r.error = true;
    return r;
  };
  while (i < in.size()) {
    const std::size_t s = i;
    if (in[i] != '<') {
      std::size_t j = in.find('<', i);
      if (j == std::string_view::npos) j = in.size();
      r.events.push_back({XmlEventKind::text, std::string(in.substr(i, j - i)), 0, s, j});
      i = j;
      continue;
    }
    ++i;
    if (i == in.size()) return r;  // a final "<" is dropped
    const char c = in[i];
    if (c == '!') {
      ++i;
      if (i == in.size()) return error();
      const char k = in[i];
      std::size_t p = i;
      if (k == '[') {
        while (p < in.size() && !(in[p] == '>' && p >= s + 3 && in[p - 1] == ']' && in[p - 2] == ']')) ++p;
        if (p == in.size()) return error();
        const std::string_view bytes = in.substr(s + 1, p - s - 1);
        if (!starts_any_case(bytes, "![CDATA[")) return error();
        r.events.push_back({XmlEventKind::cdata, std::string(bytes.substr(8, bytes.size() - 10)), 0, s, p + 1});
      } else if (k == '-') {
        while (p < in.size() && !(in[p] == '>' && p - s - 1 >= 5 && in[p - 1] == '-' && in[p - 2] == '-')) ++p;
        if (p == in.size()) return error();
        const std::string_view bytes = in.substr(s + 1, p - s - 1);
        if (bytes.substr(0, 3) != "!--") return error();
        r.events.push_back({XmlEventKind::comment, std::string(bytes.substr(3, bytes.size() - 5)), 0, s, p + 1});
      } else if (k == 'D' || k == 'd') {
        long balance = 0;
        while (p < in.size() && !(in[p] == '>' && balance == 0)) {
          if (in[p] == '<') ++balance;
          if (in[p] == '>') --balance;
          ++p;
        }
        if (p == in.size()) return error();
        const std::string_view bytes = in.substr(s + 1, p - s - 1);
        if (!starts_any_case(bytes, "!DOCTYPE")) return error();
        std::size_t q = 8;
        while (q < bytes.size() && blank(bytes[q])) ++q;
        if (q == bytes.size()) return error();
        r.events.push_back({XmlEventKind::document_type, std::string(bytes.substr(q)), 0, s, p + 1});
      } else {
        return error();
      }
      i = p + 1;
    } else if (c == '/') {
      std::size_t p = in.find('>', i);
      const std::size_t stop = p == std::string_view::npos ? in.size() : p;
      std::string name(in.substr(i + 1, stop - i - 1));
      std::size_t n = name.size();
      while (n > 0 && (blank(name[n - 1]) || name[n - 1] == '\f')) --n;
      if (n > 0) name.resize(n);
      if (open.empty() || open.back() != name) return error();
      open.pop_back();
      i = p == std::string_view::npos ? in.size() : p + 1;
      r.events.push_back({XmlEventKind::end_tag, name, 0, s, i, p == std::string_view::npos});
    } else if (c == '?') {
      std::size_t p = in.find('>', i);
      const std::size_t stop = p == std::string_view::npos ? in.size() : p;
      const std::string_view bytes = in.substr(i, stop - i);  // from the "?"
      if (bytes.size() < 3 || bytes.back() != '?') return error();
      const bool declaration = bytes.size() > 5 && bytes.substr(1, 3) == "xml" && blank(bytes[4]);
      i = p == std::string_view::npos ? in.size() : p + 1;
      r.events.push_back({declaration ? XmlEventKind::declaration : XmlEventKind::processing_instruction,
                          std::string(bytes.substr(1, bytes.size() - 2)), declaration ? 3u : 0u, s, i,
                          p == std::string_view::npos});
    } else {
      std::size_t p = i;
      char quote = 0;
      while (p < in.size() && !(in[p] == '>' && !quote)) {
        if (quote && in[p] == quote) {
          quote = 0;
        } else if (!quote && (in[p] == '"' || in[p] == '\'')) {
          quote = in[p];
        }
        ++p;
      }
      std::string bytes(in.substr(i, p - i));
      const bool empty = !bytes.empty() && bytes.back() == '/';
      if (empty) bytes.pop_back();
      std::size_t name_length = 0;
      while (name_length < bytes.size() && !blank(bytes[name_length])) ++name_length;
      if (!empty) open.push_back(bytes.substr(0, name_length));
      i = p == in.size() ? p : p + 1;
      r.events.push_back({empty ? XmlEventKind::empty_element_tag : XmlEventKind::start_tag, bytes, name_length, s, i,
                          p == in.size()});
    }
  }
  return r;
}

std::string written_form(const Event& e) {
  switch (e.kind) {
    case XmlEventKind::start_tag:
      return "<" + e.content + ">";
    case XmlEventKind::empty_element_tag:
      return "<" + e.content + "/>";
    case XmlEventKind::end_tag:
      return "</" + e.content + ">";
    case XmlEventKind::text:
      return e.content;
    case XmlEventKind::cdata:
      return "<![CDATA[" + e.content + "]]>";
    case XmlEventKind::comment:
      return "<!--" + e.content + "-->";
    case XmlEventKind::declaration:
    case XmlEventKind::processing_instruction:
      return "<?" + e.content + "?>";
    case XmlEventKind::document_type:
      return "<!DOCTYPE " + e.content + ">";
    case XmlEventKind::end_of_input:
      return "";
  }
  return "";
}

// The input bytes of one event as they may appear in the copy.
std::string allowed_copy(std::string_view in, const Event& e) {
  std::string raw(in.substr(e.begin, e.end - e.begin));
  switch (e.kind) {
    case XmlEventKind::end_tag: {
      std::string name = raw.substr(2, raw.size() - 2 - (e.cut ? 0 : 1));
      std::size_t n = name.size();
      while (n > 0 && (blank(name[n - 1]) || name[n - 1] == '\f')) --n;
      if (n > 0) name.resize(n);  // a name of whitespace only stays whole
      return "</" + name + ">";
    }
    case XmlEventKind::cdata:
      for (std::size_t k = 3; k < 8; ++k) raw[k] = upper(raw[k]);
      return raw;
    case XmlEventKind::document_type: {
      std::size_t q = 9;
      while (blank(raw[q])) ++q;
      return "<!DOCTYPE " + raw.substr(q);
    }
    default:
      return e.cut ? raw + ">" : raw;
  }
}

Reading fast_read(std::string_view document, std::size_t block_size) {
  XmlPullReader reader(memory_file(document), block_size);
  Reading r;
  std::string buffer;
  for (;;) {
    buffer.clear();
    const std::optional<XmlEvent> event = reader.read_event(buffer);
    if (!event) {
      r.error = true;
      check(!reader.error().message.empty(), "an error says what was wrong");
      check(reader.error().offset <= document.size(), "an error lies within the input");
      // Nothing but the end of input follows an error.
      const std::optional<XmlEvent> after = reader.read_event(buffer);
      check(after && after->kind == XmlEventKind::end_of_input, "end of input after an error");
      return r;
    }
    if (event->kind == XmlEventKind::end_of_input) return r;
    r.events.push_back({event->kind, std::string(event->content), event->name_length});
    if (event->kind == XmlEventKind::declaration) {
      declaration_encoding(*event);
      normalize_declaration(*event);
    }
  }
}

// Reads as the split job does: the fast lane as far as it goes, then one event the general way;
// the lane's events go through write_plain. Returns the events and what the writer wrote.
Reading lane_read(std::string_view document, std::size_t block_size, std::string& output) {
  XmlPullReader reader(memory_file(document), block_size);
  UniqueFd file = memory_file("");
  UniqueFd keep(::dup(file.get()));
  PartWriter writer(std::move(file));
  Reading r;
  std::string buffer;
  for (;;) {
    reader.read_plain_events([&](const XmlEvent& event, std::string_view raw) {
      check(raw == written_form({event.kind, std::string(event.content), event.name_length}),
            "a plain event is written as its input bytes");
      r.events.push_back({event.kind, std::string(event.content), event.name_length});
      writer.write_plain(event, raw);
      return true;
    });
    writer.settle();
    buffer.clear();
    const std::optional<XmlEvent> event = reader.read_event(buffer);
    if (!event) {
      r.error = true;
      break;
    }
    if (event->kind == XmlEventKind::end_of_input) break;
    r.events.push_back({event->kind, std::string(event->content), event->name_length});
    writer.write_event(*event);
  }
  writer.flush_and_close();
  output = contents_of(keep.get());
  return r;
}

std::string write_events(const std::vector<Event>& events) {
  UniqueFd file = memory_file("");
  UniqueFd keep(::dup(file.get()));
  PartWriter writer(std::move(file));
  for (const Event& e : events) writer.write_event({e.kind, e.content, e.name_length});
  writer.flush_and_close();
  return contents_of(keep.get());
}

}  // namespace

// The first byte chooses the read size, so that short inputs still cross refills.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block_size = data[0] == 0 ? IO_BUFFER_SIZE : data[0] % 37 + 1;
  const std::string_view document(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Reading expected = reference_read(document);
  const Reading actual = fast_read(document, block_size);
  check(actual.error == expected.error, "the same inputs are errors");
  check(actual.events == expected.events, "the same events");

  std::string written;
  for (const Event& e : actual.events) written += written_form(e);
  check(write_events(actual.events) == written, "the writer writes the written forms");

  std::string lane_output;
  const Reading lane = lane_read(document, block_size, lane_output);
  check(lane.error == expected.error, "the lane meets the same errors");
  check(lane.events == expected.events, "the lane gives the same events");
  check(lane_output == written, "the lane writes the same bytes");
  if (expected.error) return 0;

  // The events cover the input: from after a byte-order mark to the end, or to a final "<".
  std::size_t at = document.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::string copy;
  for (const Event& e : expected.events) {
    check(e.begin == at, "events follow each other in the input");
    copy += allowed_copy(document, e);
    at = e.end;
  }
  check(at == document.size() || (at + 1 == document.size() && document[at] == '<'), "events cover the input");
  check(written == copy, "the copy differs only where allowed");
  return 0;
}
