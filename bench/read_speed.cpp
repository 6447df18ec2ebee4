// Reads files with the pull reader as the split job does (the fast lane first, then the general
// path) and prints the best time per byte of a few rounds for each, to compare the reader's
// speed on different inputs without the cost of writing parts.
//
//   read_speed [--rounds N] FILE...
//
// For each file it prints its size, events, the best round's seconds, MB/s (10^6 bytes) and
// ns per byte. The event buffer is kept from round to round, so that the best round leaves out
// its growth for one long event (allocations and page faults, which depend on the system more
// than on the reader). Exit status 1 when a file cannot be opened or holds an XML error.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "splitter/open_file.h"
#include "splitter/system_message.h"
#include "splitter/xml_pull_reader.h"

namespace {

struct Round {
  double seconds = 0;
  std::uint64_t events = 0;
  bool failed = false;
  std::string error;
};

Round read_once(const char* path, std::string& buffer) {
  Round round;
  kestrune::UniqueFd input = kestrune::open_file(path, O_RDONLY | O_CLOEXEC);
  if (!input.valid()) {
    round.failed = true;
    round.error = std::string("cannot open: ") + kestrune::system_message(errno);
    return round;
  }
  const auto start = std::chrono::steady_clock::now();
  kestrune::XmlPullReader reader(std::move(input));
  for (;;) {
    reader.read_plain_events([&](const kestrune::XmlEvent&, std::string_view) {
      ++round.events;
      return true;
    });
    buffer.clear();
    const std::optional<kestrune::XmlEvent> event = reader.read_event(buffer);
    if (!event) {
      round.failed = true;
      round.error = reader.error().message;
      break;
    }
    if (event->kind == kestrune::XmlEventKind::end_of_input) break;
    ++round.events;
  }
  round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || rounds < 1) {
    std::fputs("usage: read_speed [--rounds N] FILE...\n", stderr);
    return 2;
  }
  int status = 0;
  std::printf("%-40s %12s %10s %9s %9s %8s\n", "file", "bytes", "events", "best_s", "MB/s", "ns/byte");
  for (const char* path : files) {
    struct stat info;
    const double bytes = ::stat(path, &info) == 0 ? static_cast<double>(info.st_size) : 0;
    Round best;
    std::string buffer;
    for (int r = 0; r < rounds; ++r) {
      const Round round = read_once(path, buffer);
      if (round.failed) {
        std::fprintf(stderr, "%s: %s\n", path, round.error.c_str());
        status = 1;
        best = round;
        break;
      }
      if (r == 0 || round.seconds < best.seconds) best = round;
    }
    if (best.failed) continue;
    std::printf("%-40s %12.0f %10llu %9.3f %9.1f %8.3f\n", path, bytes, static_cast<unsigned long long>(best.events),
                best.seconds, bytes / best.seconds / 1e6, best.seconds * 1e9 / bytes);
  }
  return status;
}
