// Writes a synthetic accounting export for benchmarks and smoke tests: a declaration, a root
// with attributes and namespace declarations, then ledger entries (a few attributes, 3 to 6
// child elements with Chinese and ASCII text and references) until the requested size is
// reached. The output depends only on the layout, the size and the seed.
//
//   make_export LAYOUT SIZE OUTPUT [SEED]
//     LAYOUT  line      one entry per line
//             packed    several entries per line
//             indented  every child on its own indented line
//     SIZE    bytes, or with a K, M or G suffix (binary units): 4096, 200M, 1G
//
// On success it prints one summary line: bytes, entries, lines and elements written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace {

enum class Layout { line, packed, indented };

// In the packed layout a line holds six entries: entry 1 opens a line and entry 6 closes it, then
// entries 7 to 12 fill the next line.
constexpr std::size_t ENTRIES_PER_PACKED_LINE = 6;
// The buffer is written out once it holds at least this many bytes (1 MiB). The constructor
// reserves 4096 bytes more, to leave room for the short put that crosses the threshold.
constexpr std::size_t OUTPUT_CHUNK = 1 << 20;

// splitmix64: tiny, fast and good enough to vary the records deterministically.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call adds a fixed increment to the state and scrambles the result with two
  // xor-shift-and-multiply rounds and a last xor-shift, so a given seed always yields the same
  // sequence.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The bound must be nonzero. Every caller passes a constant from 4 to 1,000,000.
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&choices)[N]) {
    return choices[below(N)];
  }

 private:
  std::uint64_t state_;
};

// Accumulates output and writes it in large blocks with plain write(2).
class Output {
 public:
  explicit Output(const char* path) : path_(path) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Throws std::system_error carrying errno, so a failed create never yields an Output.
    if (fd_ < 0) fail("cannot create");
    buffer_.reserve(OUTPUT_CHUNK + 4096);
  }
  // Copying is forbidden: two copies would close the same descriptor and interleave their buffers.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
  }

  void put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= OUTPUT_CHUNK) drain();
  }
  void put_number(std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest 64-bit value.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  void put_padded(std::uint64_t value, int width) {
    char digits[24];
    // Fills from the right and keeps only the low width digits: value 7 with width 2 gives "07",
    // and value 123 gives "23". Width may be at most 24; the callers pass 2 and 6.
    for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
    put(std::string_view(digits, static_cast<std::size_t>(width)));
  }
  // Writes an amount such as 12345.67 from a count of cents.
  void put_amount(std::uint64_t cents) {
    put_number(cents / 100);
    put(".");
    // The padding keeps the cents at two digits: 1234505 cents prints "12345.05", not "12345.5".
    put_padded(cents % 100, 2);
  }
  // Only this method counts lines; a "\n" written through put would not be counted.
  void newline() {
    put("\n");
    ++lines_;
  }

  // Counts buffered bytes too, so the size check in main is exact before anything is drained.
  std::uint64_t bytes() const { return written_ + buffer_.size(); }
  std::uint64_t lines() const { return lines_; }

  void close() {
    drain();
    if (::close(fd_) != 0) {
      // The descriptor is marked closed before throwing, so the destructor does not close it a
      // second time.
      fd_ = -1;
      fail("cannot close");
    }
    fd_ = -1;
  }

 private:
  // Loops over partial writes and retries on EINTR. written_ grows only after the whole buffer is
  // out; any other write error throws from fail.
  void drain() {
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot write");
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    written_ += buffer_.size();
    buffer_.clear();
  }
  [[noreturn]] void fail(const char* step) const {
    // errno is read at the moment of the throw, so fail must be called right after the failing
    // call.
    throw std::system_error(errno, std::generic_category(), std::string(step) + " " + path_);
  }

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t written_ = 0;
  std::uint64_t lines_ = 0;
};

// clang-format off
constexpr std::string_view SUMMARIES[] = {
    "收到货款", "支付供应商货款 &amp; 运费", "计提本月工资", "结转销售成本", "报销差旅费",
    "收到投资款", "购买办公用品", "缴纳增值税", "预付房租（第&#x4E09;季度）", "银行手续费",
};
// clang-format on
constexpr std::string_view PARTIES[] = {
    "北京华信科技有限公司", "上海东方贸易有限公司", "深圳市南山电子有限公司",
    "广州白云物流有限公司", "杭州西湖食品有限公司", "成都天府软件股份有限公司",
};
constexpr std::string_view ACCOUNTS[] = {
    "1001", "1002.01", "1122", "1403", "2202.03", "2211", "2221.01", "6001", "6401", "6602.05",
};
// Each kind is one Chinese character, so the kind attribute holds multi-byte UTF-8.
constexpr std::string_view KINDS[] = {"记", "收", "付", "转"};
constexpr std::string_view CURRENCIES[] = {"CNY", "USD", "EUR", "HKD"};

// Call head once, then entry as often as needed, then tail once. The writer counts entries, and
// counts one element for each opening tag it writes.
class ExportWriter {
 public:
  ExportWriter(Output& out, Layout layout, std::uint64_t seed) : out_(out), layout_(layout), random_(seed) {}

  void head() {
    out_.put(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    out_.newline();
    out_.put(R"(<Ledger xmlns="urn:example:ledger:1" xmlns:gl="urn:example:gl" version="1.0" )"
             R"(company="杭州西湖食品有限公司" period="2023" currency="CNY">)");
    // The root counts as an element; the declaration does not.
    ++elements_;
    out_.newline();
  }

  // Entries are numbered from 1. The random values are drawn in a fixed order (month, day, kind,
  // sequence, texts, amount, extra children), so reordering the calls changes the whole output for
  // a given seed.
  void entry() {
    ++entries_;
    const bool indented = layout_ == Layout::indented;
    if (layout_ == Layout::packed) {
      // In the packed layout the first entry of each line gets one leading space; the other
      // layouts indent every entry by two.
      if ((entries_ - 1) % ENTRIES_PER_PACKED_LINE == 0) out_.put(" ");
    } else {
      out_.put("  ");
    }
    out_.put(R"(<Entry no=")");
    out_.put_number(entries_);
    out_.put(R"(" date="2023-)");
    // Months run from 1 to 12 and days only from 1 to 28, so every date exists.
    out_.put_padded(1 + random_.below(12), 2);
    out_.put("-");
    out_.put_padded(1 + random_.below(28), 2);
    out_.put(R"(" kind=")");
    out_.put(random_.pick(KINDS));
    out_.put(R"(" gl:seq=")");
    out_.put_number(1 + random_.below(40));
    out_.put(R"(">)");
    ++elements_;

    child_open(indented, "Desc");
    out_.put(random_.pick(SUMMARIES));
    out_.put("</Desc>");
    child_open(indented, "Acct");
    out_.put(random_.pick(ACCOUNTS));
    out_.put("</Acct>");
    child_open(indented, "Amt");
    // Below 10,000,000 cents, so the largest amount is 99999.99.
    out_.put_amount(random_.next() % 10'000'000);
    out_.put("</Amt>");

    // extra ranges from 0 to 3, and each threshold below adds one child: with extra = 2 the entry
    // gets Cur and Ref, but no Party.
    const std::uint32_t extra = random_.below(4);  // 3 to 6 children in all
    if (extra >= 1) {
      child_open(indented, "Cur");
      out_.put(random_.pick(CURRENCIES));
      out_.put("</Cur>");
    }
    if (extra >= 2) {
      child_open(indented, "Ref");
      out_.put("INV-");
      out_.put_padded(random_.below(1'000'000), 6);
      // The reference text carries escaped angle brackets, so the output holds entity references
      // as well as the ones in the summaries.
      out_.put(" &lt;paid&gt;");
      out_.put("</Ref>");
    }
    if (extra >= 3) {
      child_open(indented, "Party");
      out_.put(random_.pick(PARTIES));
      out_.put("</Party>");
    }

    // In the indented layout the closing tag goes on its own line, at the entry's two-space
    // indent.
    if (indented) {
      out_.newline();
      out_.put("  ");
    }
    out_.put("</Entry>");
    // Packed lines break after entries 6, 12, 18 and so on; the other layouts end the line after
    // every entry.
    if (layout_ != Layout::packed || entries_ % ENTRIES_PER_PACKED_LINE == 0) out_.newline();
  }

  void tail() {
    // A packed export whose entry count is not a multiple of six (8 entries leave 2 on the last
    // line) gets its line break here, so </Ledger> starts a fresh line.
    if (layout_ == Layout::packed && entries_ % ENTRIES_PER_PACKED_LINE != 0) out_.newline();
    out_.put("</Ledger>");
    out_.newline();
  }

  std::uint64_t entries() const { return entries_; }
  std::uint64_t elements() const { return elements_; }

 private:
  void child_open(bool indented, std::string_view name) {
    if (indented) {
      // Indented children each start a new line, four spaces deep.
      out_.newline();
      out_.put("    ");
    }
    out_.put("<");
    out_.put(name);
    out_.put(">");
    ++elements_;
  }

  Output& out_;
  Layout layout_;
  Random random_;
  std::uint64_t entries_ = 0;
  std::uint64_t elements_ = 0;
};

// Exact and case-sensitive: "Line" is rejected.
Layout parse_layout(std::string_view text) {
  if (text == "line") return Layout::line;
  if (text == "packed") return Layout::packed;
  if (text == "indented") return Layout::indented;
  throw std::invalid_argument("unknown layout: " + std::string(text));
}

std::uint64_t parse_number(std::string_view text, const char* what) {
  std::uint64_t value = 0;
  // from_chars accepts only the digits 0 to 9 here. A sign, a space, trailing text or a value
  // above 64 bits leaves an error or unparsed text, and an empty string is rejected too.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    throw std::invalid_argument(std::string("bad ") + what + ": " + std::string(text));
  return value;
}

std::uint64_t parse_size(std::string_view text) {
  unsigned shift = 0;
  if (!text.empty()) {
    // Only one uppercase suffix is recognised: "200M" becomes 200 << 20 = 209715200. A lowercase
    // "200m" is passed whole to parse_number and fails.
    switch (text.back()) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
    if (shift != 0) text.remove_suffix(1);
  }
  return parse_number(text, "size") << shift;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: make_export line|packed|indented SIZE OUTPUT [SEED]\n", stderr);
    return 2;
  }
  try {
    const Layout layout = parse_layout(argv[1]);
    const std::uint64_t size = parse_size(argv[2]);
    // Without a seed argument the seed is 1, so repeated runs with the same layout and size give
    // identical files.
    const std::uint64_t seed = argc == 5 ? parse_number(argv[4], "seed") : 1;

    Output out(argv[3]);
    ExportWriter writer(out, layout, seed);
    // The length of "</Ledger>\n" without its terminating zero: 10 bytes.
    constexpr std::uint64_t TAIL_BYTES = sizeof("</Ledger>\n") - 1;
    writer.head();
    while (out.bytes() + TAIL_BYTES < size) writer.entry();
    writer.tail();
    // Closing first drains the buffer, so the size printed is what reached the file.
    out.close();
    std::printf("%llu bytes, %llu entries, %llu lines, %llu elements\n", static_cast<unsigned long long>(out.bytes()),
                static_cast<unsigned long long>(writer.entries()), static_cast<unsigned long long>(out.lines()),
                static_cast<unsigned long long>(writer.elements()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_export: %s\n", e.what());
    return 1;
  }
}
