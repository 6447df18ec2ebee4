/*
 * Compiles a pattern with PCRE2 in 8-bit UTF mode with Unicode properties. Copies share the
 * compiled code through a shared pointer whose deleter calls pcre2_code_free. Each match call
 * creates and frees its own match data, so the Regex holds no per-match state.
 */
#include "shell/regex.h"

// PCRE2 requires the code unit width to be defined before its header is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <string>

namespace kestrune::shell {

void Regex::Free::operator()(pcre2_code* code) const { pcre2_code_free(code); }

Regex::Regex(std::string_view pattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // With PCRE2_UTF, a pattern that is not valid UTF-8 fails here as well.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR reason[256];
    // The message is cut to fit 256 code units.
    pcre2_get_error_message(error_code, reason, sizeof reason);
    throw std::invalid_argument("cannot compile the pattern \"" + std::string(pattern) + "\" at offset " +
                                std::to_string(error_offset) + ": " + reinterpret_cast<const char*>(reason));
  }
  code_ = std::shared_ptr<pcre2_code>(code, Free{});
}

bool Regex::matches(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
  if (!match) throw std::bad_alloc();
  // The search is unanchored from offset 0, so a pattern matches anywhere in the text unless it
  // anchors itself.
  const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                 match.get(), nullptr);
  // No match and any matching error both give false.
  return result >= 0;
}

}  // namespace kestrune::shell
