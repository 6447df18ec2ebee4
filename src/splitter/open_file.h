#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "splitter/unique_fd.h"

namespace kestrune {

// Opens `path`, repeating the call when a signal interrupts it. On failure the result is not
// valid and errno says why.
inline UniqueFd open_file(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

// Opens a path that a user named (an input or a part) without ever waiting on a FIFO or a
// device: the open is non-blocking, and the result may still have O_NONBLOCK set. Only a
// regular file under a lease makes it wait, as a blocking open does, until the lease holder
// lets go. The result may be an O_PATH descriptor of something that is not a regular file,
// which the caller refuses after fstat. On failure the result is not valid and errno says why.
UniqueFd open_user_file(const std::string& path, int flags, mode_t mode = 0);

// Which file an open descriptor refers to, whatever path or link reached it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

}  // namespace kestrune
