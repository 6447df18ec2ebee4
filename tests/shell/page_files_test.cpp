/*
 * Exercises the page-serving functions on a small brotli table built here. serve_page_request
 * turns an address into a file, its MIME type and an origin header, falling back to the start
 * page; lookup_page_file logs one line before trying an .html suffix; page_file_mime_type lets
 * content signatures override extensions; decompress_page_file refuses empty, cut or foreign
 * streams. stderr is captured wherever a lookup may write diagnostics.
 */
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/page_files.h"

namespace kestrune::shell {
namespace {

// Serves as the page's own origin and also as the value expected back in
// Access-Control-Allow-Origin.
constexpr std::string_view ORIGIN = "kestrune://localhost";
const std::string INDEX = "<!DOCTYPE html>\n<html lang=\"zh\"><body><div id=\"app\"></div></body></html>\n";
const std::string SCRIPT = "console.log('bundle');\n";
const std::string STYLE = "body{margin:0}\n";
// Starts like an XML document: examining its content would call it text/xml.
const std::string ICON = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
// The eight-byte PNG signature; stored under a .txt key, it shows that content, not the name,
// decides the type.
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";

// Compresses the way the build stores page files; a failed compression marks the test failed but
// still returns the bytes.
std::vector<unsigned char> compress(const std::string& content) {
  // BrotliEncoderMaxCompressedSize bounds the output for any input, and the 16 spare bytes add
  // room on top.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t size = out.size();
  // size goes in as the buffer's capacity and comes back as the number of bytes written; 22 is the
  // window size as a power of two.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const uint8_t*>(content.data()), &size, out.data()));
  // Trims the buffer to the stream's real length, so no trailing zeros reach the decoder.
  out.resize(size);
  return out;
}

// A small page folder, compressed as the build compresses the real one.
class PageTable {
 public:
  // files_ is moved into place before entries_ is built from it, so anything an entry refers to
  // lives in the member, not the argument, and as long as the table.
  PageTable(std::vector<std::pair<std::string, std::vector<unsigned char>>> files) : files_(std::move(files)) {
    for (const auto& [key, stored] : files_) entries_.push_back({key, stored});
  }
  // Hands out a copy of the entries as the EmbeddedAssets type the serving functions take.
  EmbeddedAssets assets() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files_;
  std::vector<EmbeddedAsset> entries_;
};

// A function-local static builds and compresses the table once on first use and shares it with
// every case.
const PageTable& page() {
  // /broken.js holds bytes that are not a valid brotli stream, and /latin1.html holds a lone 0xE9
  // byte that is not UTF-8; both exercise fallbacks below.
  static const PageTable table({
      {"/index.html", compress(INDEX)},
      {"/assets/index-c29f5bd2.js", compress(SCRIPT)},
      {"/assets/index-09375882.css", compress(STYLE)},
      {"/vite.svg", compress(ICON)},
      {"/picture.txt", compress(PNG)},
      {"/docs/index.html", compress("<html>docs</html>")},
      {"/about.html", compress("<html>about</html>")},
      {"/broken.js", {0x1b, 0xff, 0xff, 0x00, 0x01}},
      {"/latin1.html", compress("<html>caf\xe9</html>")},
  });
  return table;
}

struct ServeCase {
  const char* name;
  std::string address;
  std::string body;
  const char* content_type;
  bool tries_html_suffix;  // the diagnostic line of the second lookup appears
};

// Printing only the address keeps gtest from dumping the whole struct's bytes in failure messages.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << c.address; }

class ServePageRequestTest : public testing::TestWithParam<ServeCase> {};

TEST_P(ServePageRequestTest, AnswersWithTheFileItsTypeAndTheOriginHeader) {
  const auto& c = GetParam();
  // Capture starts just before the call and ends just after, so only this lookup's diagnostics are
  // examined.
  testing::internal::CaptureStderr();
  const auto response = serve_page_request(page().assets(), ORIGIN, c.address);
  const std::string diagnostics = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body, c.body);
  EXPECT_EQ(response->content_type, c.content_type);
  // Every successful answer carries exactly this one header, whatever file was served.
  EXPECT_EQ(response->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Access-Control-Allow-Origin", std::string(ORIGIN)}}));
  // The second lookup shows up as a quoted name ending in ".html": "/index" logs "index.html"
  // before it succeeds.
  EXPECT_EQ(diagnostics.find(".html\"") != std::string::npos, c.tries_html_suffix) << diagnostics;
}

// Query and fragment are ignored, %69 decodes to i, %5C acts as a separator, doubled slashes
// collapse, "/docs" finds docs/index.html, a lone 0xE9 becomes U+FFFD, and unknown paths, broken
// streams and other origins get the start page.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServePageRequestTest,
    testing::Values(
        ServeCase{"root", "kestrune://localhost", INDEX, "text/html", false},
        ServeCase{"root_with_slash", "kestrune://localhost/", INDEX, "text/html", false},
        ServeCase{"index", "kestrune://localhost/index.html", INDEX, "text/html", false},
        ServeCase{"query_and_fragment", "kestrune://localhost/assets/index-c29f5bd2.js?v=2#top", SCRIPT,
                  "text/javascript", false},
        ServeCase{"style_sheet", "kestrune://localhost/assets/index-09375882.css", STYLE, "text/css", false},
        ServeCase{"folder_falls_back", "kestrune://localhost/assets/", INDEX, "text/html", true},
        ServeCase{"html_suffix", "kestrune://localhost/index", INDEX, "text/html", true},
        ServeCase{"percent_encoded", "kestrune://localhost/%69ndex.html", INDEX, "text/html", false},
        ServeCase{"svg_not_examined", "kestrune://localhost/vite.svg", ICON, "image/svg+xml", false},
        ServeCase{"unknown_path", "kestrune://localhost/no/such/thing", INDEX, "text/html", true},
        ServeCase{"unknown_with_table_extension", "kestrune://localhost/missing.js", INDEX, "text/html", true},
        ServeCase{"folder_index", "kestrune://localhost/docs", "<html>docs</html>", "text/html", true},
        ServeCase{"html_file_without_suffix", "kestrune://localhost/about", "<html>about</html>", "text/html", true},
        ServeCase{"backslash_separates", "kestrune://localhost/assets%5Cindex-09375882.css", STYLE, "text/css", false},
        ServeCase{"doubled_slash", "kestrune://localhost//assets//index-09375882.css", STYLE, "text/css", false},
        ServeCase{"content_decides_type", "kestrune://localhost/picture.txt", PNG, "image/png", false},
        ServeCase{"broken_stream_is_missing", "kestrune://localhost/broken.js", INDEX, "text/html", true},
        ServeCase{"html_read_as_utf8", "kestrune://localhost/latin1.html", "<html>caf\xEF\xBF\xBD</html>", "text/html",
                  false},
        ServeCase{"other_origin_is_root", "https://elsewhere.example/assets/index-c29f5bd2.js", INDEX, "text/html",
                  false}),
    [](const testing::TestParamInfo<ServeCase>& info) { return info.param.name; });

// With no /index.html in the table even the start page cannot be served, so nothing is returned;
// stderr is captured only to keep the run's output quiet.
TEST(ServePageRequest, FailsOnlyWithoutAStartPage) {
  const PageTable table({{"/vite.svg", compress(ICON)}});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(serve_page_request(table.assets(), ORIGIN, "kestrune://localhost/index.html").has_value());
  testing::internal::GetCapturedStderr();
}

// "index" has no leading slash and no entry, so the lookup logs once, naming both tried names,
// then finds /index.html.
TEST(LookupPageFile, WritesOneDiagnosticLineBeforeTryingTheHtmlSuffix) {
  testing::internal::CaptureStderr();
  const auto file = lookup_page_file(page().assets(), "index");
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->key, "/index.html");
  // Exactly one newline means one diagnostic line, written before the suffix is tried.
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
  EXPECT_NE(diagnostics.find("\"index\""), std::string::npos);
  EXPECT_NE(diagnostics.find("\"index.html\""), std::string::npos);
}

struct MimeCase {
  std::string bytes;
  std::string path;
  const char* type;
};

void PrintTo(const MimeCase& c, std::ostream* os) { *os << '"' << c.path << "\" -> " << c.type; }

class PageFileMimeTypeTest : public testing::TestWithParam<MimeCase> {};

TEST_P(PageFileMimeTypeTest, SignatureFirstThenExtension) {
  EXPECT_EQ(page_file_mime_type(GetParam().bytes, GetParam().path), GetParam().type);
}

// Extensions match in lowercase only (a.JS gives text/html), the last one counts (a.tar.css), a
// bare name equal to an extension matches (css), .bin gives octet-stream and unknown ones give
// text/html.
INSTANTIATE_TEST_SUITE_P(
    Extensions, PageFileMimeTypeTest,
    testing::Values(MimeCase{"x", "a.bin", "application/octet-stream"}, MimeCase{"x", "a.css", "text/css"},
                    MimeCase{"x", "a.less", "text/css"}, MimeCase{"x", "a.sass", "text/css"},
                    MimeCase{"x", "a.styl", "text/css"}, MimeCase{"x", "a.csv", "text/csv"},
                    MimeCase{"x", "a.html", "text/html"}, MimeCase{"x", "a.ico", "image/vnd.microsoft.icon"},
                    MimeCase{"x", "a.js", "text/javascript"}, MimeCase{"x", "a.mjs", "text/javascript"},
                    MimeCase{"x", "a.json", "application/json"}, MimeCase{"x", "a.jsonld", "application/ld+json"},
                    MimeCase{"x", "a.mp4", "video/mp4"}, MimeCase{"x", "a.rtf", "application/rtf"},
                    MimeCase{"x", "a.svg", "image/svg+xml"}, MimeCase{"x", "a.txt", "text/plain"},
                    MimeCase{"x", "a.JS", "text/html"}, MimeCase{"x", "a.tar.css", "text/css"},
                    MimeCase{"x", "css", "text/css"}, MimeCase{"x", "assets", "text/html"},
                    MimeCase{"x", "a.wasm", "text/html"}));

// A signature beats the extension (PNG bytes under a.js are image/png) except for .svg, which
// stays image/svg+xml; a doctype after leading blanks is HTML, markup inside script text is not,
// and empty bytes fall back to the extension.
INSTANTIATE_TEST_SUITE_P(Signatures, PageFileMimeTypeTest,
                         testing::Values(MimeCase{PNG, "a.js", "image/png"},
                                         MimeCase{"GIF89a...", "a.css", "image/gif"},
                                         MimeCase{"\xFF\xD8\xFF\xE0", "a.txt", "image/jpeg"},
                                         MimeCase{std::string("\0\0\1\0", 4), "a.bin", "image/vnd.microsoft.icon"},
                                         MimeCase{"wOF2....", "a.txt", "application/font-woff2"},
                                         MimeCase{"<?xml version=\"1.0\"?><a/>", "a.json", "text/xml"},
                                         MimeCase{"<?xml version=\"1.0\"?><svg/>", "a.svg", "image/svg+xml"},
                                         MimeCase{"\x89PNG\r\n\x1A\n", "a.svg", "image/svg+xml"},
                                         MimeCase{"  <!doctype html>\n<html>", "a.js", "text/html"},
                                         MimeCase{"console.log('<html>')", "a.js", "text/javascript"},
                                         MimeCase{"#!/bin/sh\n", "a.txt", "text/x-shellscript"},
                                         MimeCase{"", "a.css", "text/css"}));

struct DecompressCase {
  const char* name;
  std::vector<unsigned char> stored;
};

void PrintTo(const DecompressCase& c, std::ostream* os) { *os << c.name; }

class DecompressTest : public testing::TestWithParam<DecompressCase> {};

TEST_P(DecompressTest, AnIncompleteOrForeignStreamIsNotAFile) {
  EXPECT_FALSE(decompress_page_file(GetParam().stored).has_value());
}

// Halving cuts the stream before its end, so the decoder runs out of input before the stream is
// complete.
std::vector<unsigned char> truncated(std::vector<unsigned char> stored) {
  stored.resize(stored.size() / 2);
  return stored;
}

// Empty input, a cut stream of 40000 compressed bytes, and bytes no brotli stream starts with must
// all give no file.
INSTANTIATE_TEST_SUITE_P(Streams, DecompressTest,
                         testing::Values(DecompressCase{"empty", {}},
                                         DecompressCase{"truncated", truncated(compress(std::string(20000, 'a') +
                                                                                        std::string(20000, 'b')))},
                                         DecompressCase{"garbage", {0x1b, 0xff, 0xff, 0x00, 0x01}}),
                         [](const testing::TestParamInfo<DecompressCase>& info) { return info.param.name; });

TEST(DecompressPageFile, RoundTripsContentLargerThanItsBuffers) {
  std::string content;
  // The loop builds at least 300000 bytes of varied text, the size the test relies on to exceed
  // the decoder's buffers and force several rounds of output.
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i * 7919 % 104729) + ',';
  EXPECT_EQ(decompress_page_file(compress(content)), content);
}

}  // namespace
}  // namespace kestrune::shell
