// The page compiled into the program holds every file of the built page folder, each coming
// back out of its brotli stream byte for byte.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shell/embedded_assets.h"

namespace kestrune::shell {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Walks the built page folder and the compiled table and demands the same set of files, each
// decompressing to its file on disk.
TEST(EmbeddedPage, EveryFileRoundTrips) {
  const fs::path dist = KESTRUNE_DIST_DIR;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Keys take the form of the table's keys: a leading slash and forward slashes, so assets/a.js
    // becomes "/assets/a.js".
    std::string key = "/";
    key += fs::relative(entry.path(), dist).generic_string();
    on_disk.insert(key);
  }
  std::set<std::string> embedded;
  for (const auto& asset : embedded_assets) {
    embedded.insert(std::string(asset.key));
    const auto content = decompress_page_file(asset.stored);
    ASSERT_TRUE(content.has_value()) << asset.key;
    // substr(1) drops the leading slash so the key is joined under dist as a relative path; an
    // absolute path would replace dist.
    EXPECT_EQ(*content, read_file(dist / std::string(asset.key.substr(1)))) << asset.key;
  }
  // Set equality catches table entries with no file as well as files left out of the table.
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.count("/index.html"));
}

TEST(EmbeddedPage, TheStartPageReferencesFilesThatAreServedWithTheirTypes) {
  // Both the origin and the address are the page's own, so this asks for the start page at the
  // root.
  const auto start = serve_page_request(embedded_assets, "kestrune://localhost", "kestrune://localhost/");
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->content_type, "text/html");
  for (const auto& asset : embedded_assets) {
    const std::string key(asset.key);
    if (key == "/index.html") continue;
    // Only assets the start page names in double quotes are checked, that is, the ones the page
    // itself loads.
    if (start->body.find("\"" + key + "\"") == std::string::npos) continue;
    const auto file = serve_page_request(embedded_assets, "kestrune://localhost", "kestrune://localhost" + key);
    ASSERT_TRUE(file.has_value()) << key;
    // For extensions other than js, css and svg the expected type is the served one, so only those
    // three are pinned down.
    const std::string extension = key.substr(key.rfind('.') + 1);
    const std::string expected = extension == "js"    ? "text/javascript"
                                 : extension == "css" ? "text/css"
                                 : extension == "svg" ? "image/svg+xml"
                                                      : file->content_type;
    EXPECT_EQ(file->content_type, expected) << key;
  }
}

}  // namespace
}  // namespace kestrune::shell
