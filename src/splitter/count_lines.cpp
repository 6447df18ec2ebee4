#include "splitter/count_lines.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>

#include "splitter/io_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {
namespace {

// LF bytes in [data, data + size), counted 16 bytes at a time: the per-line search of a
// one-record-per-line export would cost a call for every few dozen bytes.
std::uint64_t count_line_ends(const char* data, std::size_t size) {
  std::uint64_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (size - i >= 16) {
    // Each byte lane counts down by one per LF; 255 rounds at most keep it from wrapping.
    const std::size_t rounds = std::min<std::size_t>((size - i) / 16, 255);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t r = 0; r < rounds; ++r, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, lf));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  return count + static_cast<std::uint64_t>(std::count(data + i, data + size, '\n'));
}

}  // namespace

LineCount count_lines(int fd) {
  alignas(64) std::array<char, IO_BUFFER_SIZE> buffer;
  LineCount count;
  bool open_line = false;  // bytes read since the last LF
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the input to count its lines");
    }
    if (n == 0) break;
    count.lines += count_line_ends(buffer.data(), static_cast<std::size_t>(n));
    count.bytes += static_cast<std::uint64_t>(n);
    open_line = buffer[static_cast<std::size_t>(n) - 1] != '\n';
  }
  if (open_line) ++count.lines;
  return count;
}

}  // namespace kestrune
