#include "splitter/open_file.h"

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

}  // namespace

UniqueFd open_user_file(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    UniqueFd file = open_file(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    // A non-blocking open of a file that another process holds a lease on answers EWOULDBLOCK
    // after asking the holder to let go (an NFS server's delegations are leases, for instance).
    if (file.valid() || errno != EWOULDBLOCK) return file;
    UniqueFd path_only = open_file(path, O_PATH | O_CLOEXEC);
    if (!path_only.valid()) {
      if (errno == ENOENT) continue;  // gone meanwhile: the first open says what is there now
      return path_only;
    }
    struct stat status;
    if (::fstat(path_only.get(), &status) != 0) return UniqueFd();
    if (!S_ISREG(status.st_mode)) return path_only;  // a device that answered EWOULDBLOCK
    return reopen_blocking(path_only, flags);
  }
}

}  // namespace kestrune
