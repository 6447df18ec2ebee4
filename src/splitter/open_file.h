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

// Which file an open descriptor refers to, whatever path or link reached it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

}  // namespace kestrune
