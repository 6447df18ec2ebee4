/*
 * Compiles a pattern once with PCRE2's 8-bit library and runs it over whole byte strings. The
 * compiled code sits behind a shared_ptr with a custom deleter, so copies of a Regex share one
 * compiled pattern, which is freed with the last copy. Each matches or find call creates its own
 * match block sized from the pattern, runs once from offset zero, and frees the block on return.
 */
#include "text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace kestrune {
namespace {

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

std::string error_message(int error_code) {
  // PCRE2 writes the message zero-terminated, so the array converts straight to a std::string.
  PCRE2_UCHAR reason[256];
  pcre2_get_error_message(error_code, reason, sizeof reason);
  return reinterpret_cast<const char*>(reason);
}

// Runs the pattern once over all of `text` from its start; returns PCRE2's result, with the
// match, if any, in `match`.
int run(const pcre2_code* code, std::string_view text, const MatchData& match) {
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(), nullptr);
}

MatchData match_data_for(const pcre2_code* code) {
  MatchData match(pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  // A null block means the allocation failed, which is reported the way a failed new would be.
  if (!match) throw std::bad_alloc();
  return match;
}

}  // namespace

void Regex::Free::operator()(pcre2_code* code) const { pcre2_code_free(code); }

Regex::Regex(std::string_view pattern, RegexOptions options) {
  const std::uint32_t flags = (options.utf ? PCRE2_UTF : 0u) | (options.ucp ? PCRE2_UCP : 0u);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                                   &error_offset, nullptr);
  // error_offset counts code units into the pattern, which are bytes in this 8-bit build.
  if (code == nullptr) {
    throw std::invalid_argument("cannot compile the pattern \"" + std::string(pattern) + "\" at offset " +
                                std::to_string(error_offset) + ": " + error_message(error_code));
  }
  code_ = std::shared_ptr<pcre2_code>(code, Free{});
}

bool Regex::matches(std::string_view text) const {
  // A fresh block per call keeps concurrent calls on one Regex from sharing match state.
  const MatchData match = match_data_for(code_.get());
  return run(code_.get(), text, match) >= 0;
}

std::optional<RegexMatch> Regex::find(std::string_view text) const {
  const MatchData match = match_data_for(code_.get());
  const int result = run(code_.get(), text, match);
  if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (result < 0) throw std::runtime_error("matching a pattern failed: " + error_message(result));
  // The first pair of the output vector holds the whole match's start and end as byte offsets; for
  // example, pattern "b+" in "abbc" gives 1 and 3.
  const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match.get());
  return RegexMatch{range[0], range[1]};
}

}  // namespace kestrune
