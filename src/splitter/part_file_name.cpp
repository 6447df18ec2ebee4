/*
 * Turns the input path into part paths: the stem of its last component, a numbered file name, and
 * that name placed beside the input.
 */
#include "splitter/part_file_name.h"

#include "text/utf8.h"

namespace kestrune {

std::string file_stem(std::string_view file_path) {
  while (!file_path.empty() && file_path.back() == '/') file_path.remove_suffix(1);
  // Trailing slashes were trimmed first, so "d/in.xml/" yields the name "in.xml".
  const std::size_t slash = file_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return {};
  const std::size_t dot = name.rfind('.');
  // A leading dot is not an extension: ".config" stays whole, while "a.b.xml" gives "a.b".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string part_file_name(std::string_view stem, std::uint64_t part_number) {
  std::string name(stem);
  name += '_';
  name += std::to_string(part_number);
  name += ".xml";
  return name;
}

std::string sibling_path(std::string_view file_path, std::string_view file_name) {
  const std::size_t slash = file_path.rfind('/');
  // Keeps the directory with its slash: "d/in.xml" and "a_1.xml" give "d/a_1.xml".
  std::string path(slash == std::string_view::npos ? std::string_view() : file_path.substr(0, slash + 1));
  path += file_name;
  return path;
}

}  // namespace kestrune
