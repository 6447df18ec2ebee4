#include "splitter/split_process.h"

#include <sys/resource.h>

#include <csignal>

namespace kestrune {

void prepare_process_for_splits() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit open_files{};
  if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur < open_files.rlim_max) {
    open_files.rlim_cur = open_files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &open_files);  // without it, only a split of over a thousand parts fails
  }
}

}  // namespace kestrune
