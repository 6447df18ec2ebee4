#pragma once
#include <cstdint>

namespace kestrune {

// Least elements a part holds before it may end.
inline constexpr std::uint64_t SPLIT_MIN_PART_ELEMENTS = 2'500'000;
// The part's elements plus the elements still expected must exceed this for a split.
inline constexpr std::uint64_t PART_ELEMENT_CEILING = 3'000'000;
// More elements than this must still be expected for a split.
inline constexpr std::uint64_t MIN_REMAINING_ELEMENTS = 500'000;

struct SplitCounts {
  std::uint64_t total_lines = 0;    // line count of the input, the estimate of its elements
  std::uint64_t element_depth = 0;  // open elements after the end tag just read
  std::uint64_t elements_seen = 0;  // start and empty-element tags read so far
  std::uint64_t part_elements = 0;  // of those, read while the current part was open
};

// Whether the current part ends after the end tag just read: it closed a direct child of the
// root, the part is large enough, and (unless the input has fewer than two lines) the line
// count promises enough further elements for another part.
constexpr bool should_split(const SplitCounts& c) {
  if (c.element_depth != 1 || c.part_elements < SPLIT_MIN_PART_ELEMENTS) return false;
  if (c.total_lines < 2) return true;
  if (c.total_lines <= c.elements_seen) return false;
  const std::uint64_t remaining_estimate = c.total_lines - c.elements_seen;
  if (remaining_estimate <= MIN_REMAINING_ELEMENTS) return false;
  // part_elements + remaining_estimate > PART_ELEMENT_CEILING, without overflow
  return c.part_elements > PART_ELEMENT_CEILING || remaining_estimate > PART_ELEMENT_CEILING - c.part_elements;
}

}  // namespace kestrune
