#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

// The stem that part files are named after: the input's file name without the part from its
// last dot on (the whole name when it has no dot or only a leading one); empty when the path
// has no file name or the name is not valid UTF-8.
std::string file_stem(std::string_view file_path);

// "<stem>_<part_number>.xml"
std::string part_file_name(std::string_view stem, std::uint64_t part_number);

// `file_path` with its last component replaced by `file_name`.
std::string sibling_path(std::string_view file_path, std::string_view file_name);

}  // namespace kestrune
