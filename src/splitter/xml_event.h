#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

enum class XmlEventKind {
  start_tag,
  end_tag,
  empty_element_tag,
  text,
  cdata,
  comment,
  declaration,
  processing_instruction,
  document_type,
  end_of_input,
};

// One event of the pull reader. `content` refers to bytes the reader owns or to the caller's
// event buffer; it stays valid until the next read, so events that are kept must be copied.
struct XmlEvent {
  XmlEventKind kind = XmlEventKind::end_of_input;
  std::string_view content;
  // Leading bytes of `content` that form the name of a start tag, an empty-element tag or a
  // declaration; 0 for the other kinds (an end tag's whole content is its name).
  std::size_t name_length = 0;

  std::string_view name() const { return content.substr(0, name_length); }
};

// An event that owns its bytes, for the few events a job keeps across reads.
struct OwnedXmlEvent {
  XmlEventKind kind = XmlEventKind::end_of_input;
  std::string content;
  std::size_t name_length = 0;

  OwnedXmlEvent() = default;
  explicit OwnedXmlEvent(const XmlEvent& event)
      : kind(event.kind), content(event.content), name_length(event.name_length) {}
  XmlEvent view() const { return {kind, content, name_length}; }
};

}  // namespace kestrune
