// The index of the read buffer gives the same answers with every vector width the processor
// has, and the answers of a plain search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "splitter/byte_index.h"

namespace kestrune::test {
namespace {

std::vector<VectorWidth> available_widths() {
  std::vector<VectorWidth> widths{VectorWidth::bits128};
  if (widest_vectors() != VectorWidth::bits128) widths.push_back(VectorWidth::bits256);
  if (widest_vectors() == VectorWidth::bits512) widths.push_back(VectorWidth::bits512);
  return widths;
}

// Bytes drawn mostly from the ones the scans look for, so that every mask is busy.
std::string random_bytes(std::mt19937& random, std::size_t size) {
  static const char alphabet[] = "<>\"'\nab \xE4";
  std::string bytes(size, ' ');
  for (char& c : bytes) c = alphabet[random() % (sizeof alphabet - 1)];
  return bytes;
}

std::size_t plain_next(const std::string& data, std::size_t from, char byte) {
  const std::size_t at = data.find(byte, from);
  return at == std::string::npos ? ByteIndex::NONE : at;
}

bool plain_quotes_paired(const std::string& data, std::size_t from, std::size_t to) {
  if (from >= to) return true;
  const auto first = data.begin() + static_cast<std::ptrdiff_t>(from),
             last = data.begin() + static_cast<std::ptrdiff_t>(to);
  return std::count(first, last, '\'') == 0 && std::count(first, last, '"') % 2 == 0;
}

TEST(ByteIndex, EveryWidthFindsWhatAPlainSearchFinds) {
  std::mt19937 random(7);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                           std::size_t{1000}, IO_BUFFER_SIZE - 1, IO_BUFFER_SIZE}) {
    const std::string data = random_bytes(random, size);
    // Stale bytes past the data, as after a shorter refill, must not be indexed.
    alignas(64) std::array<char, IO_BUFFER_SIZE + ByteIndex::SLACK> buffer;
    buffer.fill('<');
    std::copy(data.begin(), data.end(), buffer.begin());
    for (VectorWidth width : available_widths()) {
      ByteIndex index;
      index.build(buffer.data(), size, width);
      for (std::size_t from = 0; from < size; ++from) {
        ASSERT_EQ(index.next_lt(from), plain_next(data, from, '<')) << "size " << size << " from " << from;
        ASSERT_EQ(index.next_gt(from), plain_next(data, from, '>')) << "size " << size << " from " << from;
      }
      for (int pair = 0; pair < 2000 && size > 0; ++pair) {
        std::size_t from = random() % size, to = random() % (size + 1);
        if (pair % 2) to = std::min(size, from + random() % 130);  // mostly within a word or two
        ASSERT_EQ(index.quotes_paired(from, to), plain_quotes_paired(data, from, to))
            << "size " << size << " [" << from << ", " << to << ")";
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::test
