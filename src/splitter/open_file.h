#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "splitter/unique_fd.h"

namespace kestrune {

// Raises the process's soft limit on open files to its hard limit; false when it was there
// already or cannot be raised. Called only when a descriptor is refused for want of room (a split
// holds one per part it wrote), so that the processes the program starts inherit the usual limit.
bool raise_open_file_limit();

// Makes a descriptor by `make` (an open, a dup), once more after raising the limit on open files
// when the process has run out of them. On failure the result is not valid and errno says why.
template <class Make>
UniqueFd with_descriptor_room(Make make) {
  UniqueFd fd = make();
  if (!fd.valid() && errno == EMFILE && raise_open_file_limit()) fd = make();
  return fd;
}

// Opens `path`, repeating the call when a signal interrupts it. On failure the result is not
// valid and errno says why.
inline UniqueFd open_file(const std::string& path, int flags, mode_t mode = 0) {
  return with_descriptor_room([&] {
    int fd;
    do {
      fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
  });
}

// Duplicates `fd` (close-on-exec), sharing its file offset and its flock locks.
inline UniqueFd duplicate_file(int fd) {
  return with_descriptor_room([fd] { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); });
}

// Opens a path that a user named (an input or a part) without ever waiting on a FIFO or a
// device: the open is non-blocking, and the result may still have O_NONBLOCK set. Only a
// regular file under a lease makes it wait, as a blocking open does, until the lease holder
// lets go. Something that is not a regular file yet answers as if under a lease fails with
// ENXIO, as a socket does. On failure the result is not valid and errno says why.
UniqueFd open_user_file(const std::string& path, int flags, mode_t mode = 0);

// Which file an open descriptor refers to, whatever path or link reached it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

}  // namespace kestrune
