#pragma once
// A compiled PCRE2 pattern in UTF mode with Unicode properties, so \w and friends cover the
// letters and digits of every script.
#include <memory>
#include <string_view>

struct pcre2_real_code_8;

namespace kestrune::shell {

class Regex {
 public:
  // Throws std::invalid_argument naming the pattern and PCRE2's reason when it does not compile.
  explicit Regex(std::string_view pattern);

  // Whether the pattern matches somewhere in `text` (anchor it with "^" to match from the
  // start). Text that is not valid UTF-8 never matches.
  bool matches(std::string_view text) const;

 private:
  struct Free {
    void operator()(pcre2_real_code_8* code) const;
  };
  std::shared_ptr<pcre2_real_code_8> code_;
};

}  // namespace kestrune::shell
