#include "splitter/open_file.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

namespace kestrune {
namespace {

// Opens the very file that `path_only` (an O_PATH descriptor) refers to, through its entry in
// /proc, with a blocking open: nothing can be swapped in at the path meanwhile, so the only
// wait is the one for a lease on this regular file to be broken.
UniqueFd reopen_blocking(const UniqueFd& path_only, int flags) {
  const int reopen_flags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NONBLOCK)) | O_NOCTTY | O_CLOEXEC;
  return open_file("/proc/self/fd/" + std::to_string(path_only.get()), reopen_flags);
}

// A path that keeps vanishing between the two opens below is given up on after this many tries.
constexpr int MAX_TRIES = 100;

}  // namespace

bool raise_open_file_limit() {
  rlimit open_files{};
  if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0 || open_files.rlim_cur >= open_files.rlim_max) return false;
  open_files.rlim_cur = open_files.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &open_files) == 0;
}

UniqueFd open_user_file(const std::string& path, int flags, mode_t mode) {
  for (int tries = 1;; ++tries) {
    UniqueFd file = open_file(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    // A non-blocking open of a file that another process holds a lease on answers EWOULDBLOCK
    // after asking the holder to let go (an NFS server's delegations are leases, for instance).
    if (file.valid() || errno != EWOULDBLOCK) return file;
    UniqueFd path_only = open_file(path, O_PATH | O_CLOEXEC);
    if (!path_only.valid()) {
      // Gone meanwhile: the first open says what is there now.
      if (errno == ENOENT && tries < MAX_TRIES) continue;
      return path_only;
    }
    struct stat status;
    // Something that is not a regular file yet answered EWOULDBLOCK is refused as a socket is.
    const int error = ::fstat(path_only.get(), &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : ENXIO;
    if (error == 0) return reopen_blocking(path_only, flags);
    path_only.reset();  // first, so that nothing changes errno after it is set
    errno = error;
    return path_only;
  }
}

}  // namespace kestrune
