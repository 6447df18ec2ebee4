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
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_INDEX_AVX2 1
#include <immintrin.h>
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
#if defined(KESTRUNE_INDEX_AVX2)
    if (has_avx2()) {
      build_avx2(data);
    } else {
      build_sse2(data);
    }
#else
    build_sse2(data);
#endif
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
  // Whether [from, to) holds no apostrophe and an even number of double quotes: then no quote
  // is left open at `to`. One pass over the words: inclusive or tells whether there is any
  // apostrophe, exclusive or keeps the parity of the double quotes.
  bool quotes_paired(std::size_t from, std::size_t to) const {
    if (from >= to) return true;
    std::uint64_t apostrophes = 0, double_quotes = 0;
    const std::size_t first = from / 64, last = (to - 1) / 64;
    std::uint64_t keep = ~std::uint64_t{0} << (from % 64);
    for (std::size_t w = first;; ++w) {
      if (w == last && to % 64) keep &= (std::uint64_t{1} << (to % 64)) - 1;
      apostrophes |= apostrophe_[w] & keep;
      double_quotes ^= double_quote_[w] & keep;
      if (w == last) break;
      keep = ~std::uint64_t{0};
    }
    return apostrophes == 0 && !__builtin_parityll(double_quotes);
  }

 private:
  using Masks = std::array<std::uint64_t, IO_BUFFER_SIZE / 64>;

  // Every 64-byte block of the words_ blocks from `data` is loaded once for the four masks.
  void build_sse2(const char* data) {
    for (std::size_t w = 0; w < words_; ++w) {
      const char* block = data + 64 * w;
#if defined(__SSE2__)
      std::uint64_t lt = 0, gt = 0, double_quote = 0, apostrophe = 0;
      for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        const auto hits = [&](char byte) {
          return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)))) }
                 << (16 * part);
        };
        lt |= hits('<');
        gt |= hits('>');
        double_quote |= hits('"');
        apostrophe |= hits('\'');
      }
      lt_[w] = lt;
      gt_[w] = gt;
      double_quote_[w] = double_quote;
      apostrophe_[w] = apostrophe;
#else
      lt_[w] = gt_[w] = double_quote_[w] = apostrophe_[w] = 0;
      for (int i = 0; i < 64; ++i) {
        lt_[w] |= std::uint64_t{block[i] == '<'} << i;
        gt_[w] |= std::uint64_t{block[i] == '>'} << i;
        double_quote_[w] |= std::uint64_t{block[i] == '"'} << i;
        apostrophe_[w] |= std::uint64_t{block[i] == '\''} << i;
      }
#endif
    }
  }

#if defined(KESTRUNE_INDEX_AVX2)
  // The same with 32-byte registers, half the instructions, on processors that have them.
  static bool has_avx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
  }

  __attribute__((target("avx2"))) void build_avx2(const char* data) {
    for (std::size_t w = 0; w < words_; ++w) {
      const char* block = data + 64 * w;
      const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
      const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
      const auto hits = [&](char byte) __attribute__((target("avx2"))) {
        const __m256i wanted = _mm256_set1_epi8(byte);
        return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)))} |
               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)))} << 32;
      };
      lt_[w] = hits('<');
      gt_[w] = hits('>');
      double_quote_[w] = hits('"');
      apostrophe_[w] = hits('\'');
    }
  }
#endif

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

  Masks lt_, gt_, double_quote_, apostrophe_;
  std::size_t words_ = 0;
};

}  // namespace kestrune
