#pragma once
// Compiled PCRE2 patterns, matched against byte strings.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

struct pcre2_real_code_8;

namespace kestrune {

// How a pattern is compiled. Left at their defaults, the pattern and the text are bytes and \w,
// \d, \s and the POSIX classes know ASCII only.
struct RegexOptions {
  // The pattern and the text are UTF-8 and matched character by character; text that is not
  // valid UTF-8 fails to match.
  bool utf = false;
  // \w, \d, \s and the POSIX classes go by Unicode properties, so that together with `utf` they
  // cover the letters and digits of every script.
  bool ucp = false;
};

// Where a match lies in the text: the bytes [begin, end).
struct RegexMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
};

class Regex {
 public:
  // Throws std::invalid_argument naming the pattern and PCRE2's reason when it does not compile.
  explicit Regex(std::string_view pattern, RegexOptions options = {});

  // Whether the pattern matches somewhere in `text` (anchor it with "^" to match from the
  // start). Matching that fails, on text that is not valid UTF-8 in `utf` mode for one, counts
  // as no match.
  bool matches(std::string_view text) const;

  // The leftmost match in `text`, or nullopt when there is none. Throws std::runtime_error with
  // PCRE2's reason when matching fails instead, on text that is not valid UTF-8 in `utf` mode
  // for one.
  std::optional<RegexMatch> find(std::string_view text) const;

 private:
  struct Free {
    void operator()(pcre2_real_code_8* code) const;
  };
  std::shared_ptr<pcre2_real_code_8> code_;
};

}  // namespace kestrune
