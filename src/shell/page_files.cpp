/*
 * Answers the web view's requests from a table of brotli-compressed files built into the program.
 * serve_page_request cuts the query, fragment, origin and one trailing slash from the address,
 * percent-decodes the rest and drops its first character. lookup_page_file then tries several
 * candidate keys in turn, each normalised by key_of. Every hit is decompressed afresh, with
 * nothing cached. The content type comes from leading byte signatures, or else from the extension.
 * Bodies of HTML keys pass through utf8_lossy before they are sent with an allow-origin header and
 * an optional content security policy.
 */
#include "shell/page_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <memory>

#include <brotli/decode.h>

#include "text/ascii.h"
#include "text/utf8.h"

namespace kestrune::shell {
namespace {

// Bounds both the stored bytes fed to the decoder per round and the output block drained per call.
constexpr std::size_t STREAM_BUFFER_SIZE = 4096;

// "%XX" becomes the byte XX; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Example: "a%2Fb" becomes "a/b", while "%zz" is copied byte for byte.
    if (in[i] == '%' && i + 2 < in.size() && hex_digit_value(in[i + 1]) >= 0 && hex_digit_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(in[i + 1]) * 16 + hex_digit_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Reads only the lead byte's high bits, so ASCII and continuation bytes both count as 1; the
// caller uses this to drop one whole leading character.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// "/" followed by the path's non-empty parts, "/" and "\" both separating parts.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // "<=" lets the part after the last separator be appended. Example: "a//b\\c/" gives "/a/b/c",
  // and a path of separators only gives "/".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

// Linear scan over the table. A stream that fails to decompress counts as not found, so the lookup
// moves on to its next candidate.
std::optional<PageFile> find_by_key(EmbeddedAssets assets, const std::string& key) {
  const auto found =
      std::find_if(assets.begin(), assets.end(), [&](const EmbeddedAsset& asset) { return asset.key == key; });
  if (found == assets.end()) return std::nullopt;
  auto bytes = decompress_page_file(found->stored);
  if (!bytes) return std::nullopt;
  return PageFile{std::move(*bytes), key};
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // The casts to unsigned char keep tolower defined for bytes above 0x7F.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Leading blanks are skipped. A listed opening counts only when a space or ">" follows it, so
// "<Ab" and a bare "<a" are rejected; "<!--" needs nothing after it.
bool looks_like_html(std::string_view bytes) {
  const auto start = bytes.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return false;
  bytes.remove_prefix(start);
  static constexpr std::array<std::string_view, 14> openings = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1",   "<DIV",
      "<FONT",          "<TABLE", "<A",    "<STYLE",  "<TITLE",  "<BODY", "<BR"};
  for (const auto opening : openings) {
    if (starts_with_ignoring_case(bytes, opening) && bytes.size() > opening.size() &&
        (bytes[opening.size()] == ' ' || bytes[opening.size()] == '>')) {
      return true;
    }
  }
  return starts_with_ignoring_case(bytes, "<!--");
}

// `magic` must appear at byte `offset` of the content for `type` to apply.
struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

// A small list of the signatures a page folder can plausibly hold.
// clang-format off
constexpr std::array<Signature, 20> SIGNATURES = {{
    {0, "\x89PNG\r\n\x1A\n", "image/png"},
    {0, "\xFF\xD8\xFF", "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},
    {0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    {0, "%PDF", "application/pdf"},
    {0, "PK\x03\x04", "application/zip"},
    {0, "\x1F\x8B\x08", "application/gzip"},
    {0, "wOFF", "application/font-woff"},
    {0, "wOF2", "application/font-woff2"},
    {0, std::string_view("\x00\x01\x00\x00\x00", 5), "application/font-sfnt"},
    {0, "OTTO", "application/font-sfnt"},
    {0, std::string_view("\x00" "asm", 4), "application/wasm"},
    {0, "ID3", "audio/mpeg"},
    {0, "OggS", "audio/ogg"},
    {4, "ftyp", "video/mp4"},
    {0, "\x7F" "ELF", "application/x-executable"},
    {0, "<?xml ", "text/xml"},
    {0, "#!", "text/x-shellscript"},
}};
// clang-format on

std::optional<std::string_view> type_by_signature(std::string_view bytes) {
  // Checked in table order, so the first match wins; HTML is tested only after every signature has
  // failed.
  for (const auto& signature : SIGNATURES) {
    if (bytes.size() >= signature.offset + signature.magic.size() &&
        bytes.substr(signature.offset, signature.magic.size()) == signature.magic) {
      return signature.type;
    }
  }
  if (looks_like_html(bytes)) return "text/html";
  return std::nullopt;
}

std::string_view type_by_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  // The last dot may lie in a directory name: "a.b/c" compares "b/c", finds nothing and falls to
  // "text/html", as does a path without any dot.
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Entry, 16> EXTENSIONS = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& entry : EXTENSIONS) {
    // The comparison is case-sensitive, so "A.CSS" is not typed as CSS.
    if (entry.extension == extension) return entry.type;
  }
  return "text/html";
}

}  // namespace

std::optional<std::string> decompress_page_file(std::span<const unsigned char> stored) {
  using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
  // Default allocators are used; the unique_ptr destroys the decoder on every return.
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string result;
  // The stored size is only a lower guess for the decompressed size.
  result.reserve(stored.size());
  std::array<std::uint8_t, STREAM_BUFFER_SIZE> output{};
  std::size_t consumed = 0;
  auto result_code = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // consumed never exceeds stored.size(), so this never underflows.
    const std::size_t chunk = std::min(STREAM_BUFFER_SIZE, stored.size() - consumed);
    std::size_t available_in = chunk;
    const std::uint8_t* next_in = stored.data() + consumed;
    do {
      std::size_t available_out = output.size();
      std::uint8_t* next_out = output.data();
      result_code =
          BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      // Appends only what this call produced, which is the block size minus the space left unused.
      result.append(reinterpret_cast<const char*>(output.data()), output.size() - available_out);
    } while (result_code == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Advances by what the decoder actually took; any unread rest of the chunk is offered again on
    // the next round.
    consumed += chunk - available_in;
    if (result_code == BROTLI_DECODER_RESULT_SUCCESS) return result;
    if (result_code == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The input is used up but the stream has not finished.
    if (consumed == stored.size()) return std::nullopt;  // the stream ends too early
  }
}

// Example: "docs" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html".
std::optional<PageFile> lookup_page_file(EmbeddedAssets assets, std::string_view path) {
  if (auto file = find_by_key(assets, key_of(path))) return file;
  std::string with_html(path);
  with_html += ".html";
  // Logged on every miss of the exact key, even when a later candidate is found.
  std::cerr << "page file \"" << path << "\" not found, trying \"" << with_html << "\"\n";
  if (auto file = find_by_key(assets, key_of(with_html))) return file;
  if (auto file = find_by_key(assets, key_of(std::string(path) + "/index.html"))) return file;
  // Any path left unresolved ends on the root index page when the table holds one.
  return find_by_key(assets, "/index.html");
}

std::string page_file_mime_type(std::string_view bytes, std::string_view path) {
  // SVG text may begin with "<?xml ", which the signature table would type as "text/xml".
  if (!ends_with(path, ".svg")) {
    if (const auto sniffed = type_by_signature(bytes); sniffed && *sniffed != "text/plain") {
      return std::string(*sniffed);
    }
  }
  return std::string(type_by_extension(path));
}

std::optional<PageResponse> serve_page_request(EmbeddedAssets assets, std::string_view origin, std::string_view address,
                                               std::optional<std::string_view> content_security_policy) {
  address = address.substr(0, address.find_first_of("?#"));
  // An address off the origin leaves an empty path, which is then served as "index.html".
  std::string_view raw_path = address.substr(0, origin.size()) == origin ? address.substr(origin.size()) : "";
  // Only one trailing slash goes, so "/docs/" becomes "/docs".
  if (ends_with(raw_path, "/")) raw_path.remove_suffix(1);

  // Decoding happens before utf8_lossy, so percent-escaped bytes are also made into valid UTF-8.
  std::string path = utf8_lossy(percent_decode(raw_path));
  if (path.empty()) {
    path = "index.html";
  } else {
    // For an address on the origin this drops the "/" left after the origin: "/app.js" becomes
    // "app.js".
    path.erase(0, utf8_sequence_length(static_cast<unsigned char>(path.front())));
  }

  auto file = lookup_page_file(assets, path);
  if (!file) return std::nullopt;

  PageResponse response;
  // Only keys ending in ".html" go through utf8_lossy; every other file is sent byte for byte.
  response.body = ends_with(file->key, ".html") ? utf8_lossy(file->bytes) : std::move(file->bytes);
  // The type is taken from the requested path, not from the key found. So "docs" resolved to
  // "/docs.html" gets "text/html" from sniffing or from the extension default.
  response.content_type = page_file_mime_type(response.body, path);
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  if (content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", std::string(*content_security_policy));
  }
  return response;
}

}  // namespace kestrune::shell
