#pragma once
// The page's built files, compiled into the program as brotli streams, and how the web view's
// requests for them are answered. Free of any GUI toolkit.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::shell {

// One file of the built page: its path below the page folder with a leading "/", and its
// content as one brotli stream.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> stored;
};
using EmbeddedAssets = std::span<const EmbeddedAsset>;

struct PageFile {
  std::string bytes;  // decompressed content
  std::string key;    // the table key that gave it
};

struct PageResponse {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Decompresses one stored file afresh; nullopt when the bytes are not a whole brotli stream.
std::optional<std::string> decompress_page_file(std::span<const unsigned char> stored);

// Finds `path` (without its leading "/"), then path + ".html", path + "/index.html", and at
// last "/index.html". Writes one line to stderr before the ".html" attempt.
std::optional<PageFile> lookup_page_file(EmbeddedAssets assets, std::string_view path);

// Content type by leading signature (never for ".svg" paths), else by the path's extension.
std::string page_file_mime_type(std::string_view bytes, std::string_view path);

// Answers one request of the web view for `address` on `origin` (e.g. "kestrune://localhost").
// nullopt only when not even "/index.html" is in the table.
std::optional<PageResponse> serve_page_request(EmbeddedAssets assets, std::string_view origin, std::string_view address,
                                               std::optional<std::string_view> content_security_policy = {});

}  // namespace kestrune::shell
