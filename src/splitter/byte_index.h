#pragma once
// Where the bytes that delimit tags lie in one read buffer, as bit masks of 64 bytes each.
// Built once per refill, it lets the reader's fast lane step from tag to tag without
// searching the bytes again for every event, and the general path read through long tags.
#include <array>
#include <cstddef>
#include <cstdint>

#include "splitter/io_buffer.h"
#include "splitter/vector_width.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(KESTRUNE_WIDE_VECTORS)
#include <immintrin.h>
#endif

namespace kestrune {

class ByteIndex {
 public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  // Bytes that the buffer must hold beyond its data: the index reads whole 64-byte blocks.
  static constexpr std::size_t SLACK = 64;

  // Indexes data[0, size), size at most IO_BUFFER_SIZE, with vectors of `width` bits, which
  // the processor must have; every width gives the same index.
  void build(const char* data, std::size_t size, VectorWidth width = widest_vectors()) {
    words_ = (size + 63) / 64;
    switch (width) {
#if defined(KESTRUNE_WIDE_VECTORS)
      case VectorWidth::bits512:
        build_512(data);
        break;
      case VectorWidth::bits256:
        build_256(data);
        break;
#endif
      default:
        build_128(data);
        break;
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
  // Whether [from, to) holds no apostrophe and an even number of double quotes: then no quote
  // is left open at `to`. One pass over the words: inclusive or tells whether there is any
  // apostrophe, exclusive or keeps the parity of the double quotes.
  bool quotes_paired(std::size_t from, std::size_t to) const {
    if (from >= to) return true;
    const std::size_t first = from / 64, last = (to - 1) / 64;
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
    std::uint64_t apostrophes = apostrophe_[first] & head, double_quotes = double_quote_[first] & head;
    if (first == last) {  // nearly every tag: no loop
      apostrophes &= tail;
      double_quotes &= tail;
    } else {
      for (std::size_t w = first + 1; w < last; ++w) {
        apostrophes |= apostrophe_[w];
        double_quotes ^= double_quote_[w];
      }
      apostrophes |= apostrophe_[last] & tail;
      double_quotes ^= double_quote_[last] & tail;
    }
    return apostrophes == 0 && !__builtin_parityll(double_quotes);
  }

  // Reads a start tag on from `from`, `quote` being the quote whose run is open there (0 for
  // none; a double quote or apostrophe opens a run that only the same byte closes): returns the
  // first ">" outside quotes, or NONE with `quote` set to the run open at the end of the data.
  // Where the rest of a word holds one quote kind only, its runs follow from the parity of its
  // quotes, so the work per word does not grow with the quotes; only where both kinds mix does
  // it step from quote to quote.
  std::size_t tag_end(std::size_t from, char& quote) const {
    for (std::size_t w = from / 64; w < words_; ++w) {
      const std::uint64_t live = w == from / 64 ? ~std::uint64_t{0} << (from % 64) : ~std::uint64_t{0};
      std::uint64_t gt = gt_[w] & live, double_quotes = double_quote_[w] & live, apostrophes = apostrophe_[w] & live;
      for (;;) {
        if (quote) {
          const std::uint64_t closers = quote == '"' ? double_quotes : apostrophes;
          if (!closers) break;                                     // the run goes on past this word
          const std::uint64_t after = ~(closers ^ (closers - 1));  // the bits past its first
          gt &= after;
          double_quotes &= after;
          apostrophes &= after;
          quote = 0;
        }
        if (!double_quotes || !apostrophes) {
          const std::uint64_t quotes = double_quotes | apostrophes;
          if (const std::uint64_t outside = gt & ~prefix_parity(quotes)) {
            return 64 * w + static_cast<std::size_t>(__builtin_ctzll(outside));
          }
          if (__builtin_parityll(quotes)) quote = double_quotes ? '"' : '\'';
          break;
        }
        const std::uint64_t stops = gt | double_quotes | apostrophes;
        const std::uint64_t first = stops & (~stops + 1);
        if (first & gt) return 64 * w + static_cast<std::size_t>(__builtin_ctzll(first));
        quote = (first & double_quotes) ? '"' : '\'';
        const std::uint64_t after = ~(stops ^ (stops - 1));  // no ">" lies before `first`
        double_quotes &= after;
        apostrophes &= after;
      }
    }
    return NONE;
  }

 private:
  using Masks = std::array<std::uint64_t, IO_BUFFER_SIZE / 64>;

  // Every 64-byte block of the words_ blocks from `data` is loaded once for the four masks.
  void build_128(const char* data) {
    for (std::size_t w = 0; w < words_; ++w) {
      const char* block = data + 64 * w;
#if defined(__SSE2__)
      std::uint64_t lt = 0, gt = 0, double_quote = 0, apostrophe = 0;
      for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        const auto hits = [&](char byte) {
          return std::uint64_t{
                     static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte))))}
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

#if defined(KESTRUNE_WIDE_VECTORS)
  // With 64-byte registers the comparisons give the masks themselves.
  __attribute__((target("avx512bw"))) void build_512(const char* data) {
    for (std::size_t w = 0; w < words_; ++w) {
      const __m512i block = _mm512_loadu_si512(data + 64 * w);
      lt_[w] = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('<'));
      gt_[w] = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('>'));
      double_quote_[w] = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('"'));
      apostrophe_[w] = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('\''));
    }
  }

  __attribute__((target("avx2"))) void build_256(const char* data) {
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

  // Each bit set when an odd number of bits of `bits` are set at or below it.
  static std::uint64_t prefix_parity(std::uint64_t bits) {
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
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

  Masks lt_, gt_, double_quote_, apostrophe_;
  std::size_t words_ = 0;
};

}  // namespace kestrune
