// split_file PATH: runs the split job on one file from the command line. Each progress text is
// printed on a line of its own as soon as it is sent; a failure is printed to standard error
// and ends the program with status 1.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include "splitter/split_job.h"
#include "splitter/split_process.h"

namespace {

// Writes one progress line straight to standard output, so it is visible at once. A failed
// write throws, which the job reports as "failed to emit message".
void print_progress(const std::string& text) {
  const std::string line = text + '\n';
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot write to standard output");
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: split_file PATH\n", stderr);
    return 2;
  }
  // A closed pipe on standard output must end the job with a reported failure, not kill it.
  std::signal(SIGPIPE, SIG_IGN);
  kestrune::prepare_process_for_splits();
  try {
    kestrune::splitter_file(argv[1], print_progress);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
