#pragma once
// Where the bytes that delimit tags lie in one read buffer, as bit masks of 64 bytes each.
// Built once per refill, it lets the reader's fast lane step from tag to tag without
// searching the bytes again for every event.
#include <array>
#include <cstddef>
#include <cstdint>

#include "splitter/io_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {

class ByteIndex {
 public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  // Bytes that the buffer must hold beyond its data: the index reads whole 64-byte blocks.
  static constexpr std::size_t SLACK = 64;

  // Indexes data[0, size), size at most IO_BUFFER_SIZE.
  void build(const char* data, std::size_t size) {
    words_ = (size + 63) / 64;
    for (std::size_t w = 0; w < words_; ++w) {
      const char* block = data + 64 * w;
      lt_[w] = mask(block, '<');
      gt_[w] = mask(block, '>');
      double_quote_[w] = mask(block, '"');
      apostrophe_[w] = mask(block, '\'');
    }
    if (const std::size_t tail = size % 64) {  // bytes past the data are not indexed
      const std::uint64_t valid = (std::uint64_t{1} << tail) - 1;
      lt_[words_ - 1] &= valid;
      gt_[words_ - 1] &= valid;
      double_quote_[words_ - 1] &= valid;
      apostrophe_[words_ - 1] &= valid;
    }
  }

  std::size_t next_lt(std::size_t from) const { return next(lt_, from); }
  std::size_t next_gt(std::size_t from) const { return next(gt_, from); }
  // Exclusive or keeps the parity of the count of set bits, inclusive or whether there is any.
  bool odd_double_quotes(std::size_t from, std::size_t to) const {
    return odd_parity(fold(double_quote_, from, to, [](std::uint64_t a, std::uint64_t b) { return a ^ b; }));
  }
  bool any_apostrophe(std::size_t from, std::size_t to) const {
    return fold(apostrophe_, from, to, [](std::uint64_t a, std::uint64_t b) { return a | b; }) != 0;
  }

 private:
  using Masks = std::array<std::uint64_t, IO_BUFFER_SIZE / 64>;

  static std::uint64_t mask(const char* block, char byte) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t bits = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
      const auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
      bits |= std::uint64_t{hits} << (16 * part);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= std::uint64_t{block[i] == byte} << i;
    return bits;
#endif
  }

  // The first set bit at or after `from`, or NONE.
  std::size_t next(const Masks& masks, std::size_t from) const {
    std::size_t w = from / 64;
    if (w >= words_) return NONE;
    std::uint64_t bits = masks[w] & (~std::uint64_t{0} << (from % 64));
    while (!bits) {
      if (++w == words_) return NONE;
      bits = masks[w];
    }
    return 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  // The bits of [from, to), combined word by word with `combine`.
  template <class Combine>
  std::uint64_t fold(const Masks& masks, std::size_t from, std::size_t to, Combine combine) const {
    if (from >= to) return 0;
    std::uint64_t folded = 0;
    const std::size_t first = from / 64, last = (to - 1) / 64;
    for (std::size_t w = first; w <= last; ++w) {
      std::uint64_t bits = masks[w];
      if (w == first) bits &= ~std::uint64_t{0} << (from % 64);
      if (w == last && to % 64) bits &= (std::uint64_t{1} << (to % 64)) - 1;
      folded = combine(folded, bits);
    }
    return folded;
  }

  // Without a POPCNT instruction to rely on, parity by halving.
  static bool odd_parity(std::uint64_t bits) {
    for (int shift = 32; shift > 0; shift /= 2) bits ^= bits >> shift;
    return bits & 1;
  }

  Masks lt_, gt_, double_quote_, apostrophe_;
  std::size_t words_ = 0;
};

}  // namespace kestrune
