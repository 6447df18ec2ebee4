#pragma once
// The shell's patterns: UTF-8 with Unicode properties, so \w and friends cover the letters and
// digits of every script.
#include <string_view>

#include "text/regex.h"

namespace kestrune::shell {

class Regex : public kestrune::Regex {
 public:
  // Throws std::invalid_argument naming the pattern and PCRE2's reason when it does not compile.
  explicit Regex(std::string_view pattern) : kestrune::Regex(pattern, {.utf = true, .ucp = true}) {}
};

}  // namespace kestrune::shell
