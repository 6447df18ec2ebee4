#include "splitter/job_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "splitter/split_job.h"
#include "splitter/system_message.h"

namespace kestrune {
namespace {

// Causes of refused files that the system has no error number for.
constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";
constexpr std::string_view PART_IS_THE_INPUT = "the part file is the input file";
constexpr std::string_view PART_IS_AN_EARLIER_PART = "the part file is an earlier part of this split";
constexpr std::string_view PART_IS_BEING_WRITTEN = "another split is writing this part file";
constexpr std::string_view PART_IS_BEING_READ = "another split is reading this file";
constexpr std::string_view INPUT_IS_BEING_WRITTEN = "another split is writing this file";

// Why an open failed. ENXIO comes from a socket, or a FIFO without a reader opened for writing.
std::string open_failure_cause(int error) {
  return error == ENXIO ? std::string(NOT_A_REGULAR_FILE) : system_message(error);
}

void clear_nonblocking(int fd, std::string_view step) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail_split(step, system_message(errno));
}

// Splits lock their files so that none reads or writes another's: an input is locked shared, a
// part alone. Both locks are taken without waiting, which no signal can interrupt. A file system
// without such locks leaves the files unguarded rather than refusing a valid split.
bool locks_unsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

void lock_input(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || locks_unsupported(errno)) return;
  fail_split(INPUT_OPEN_FAILED, errno == EWOULDBLOCK ? std::string(INPUT_IS_BEING_WRITTEN) : system_message(errno));
}

void lock_part(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || locks_unsupported(errno)) return;
  if (errno != EWOULDBLOCK) fail_split(CREATE_FAILED, system_message(errno));
  // Splits that read the file share its lock; one that writes it holds the lock alone.
  const bool read_by_another = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  fail_split(CREATE_FAILED, read_by_another ? PART_IS_BEING_READ : PART_IS_BEING_WRITTEN);
}

}  // namespace

// Only a regular file is read: a directory opens for reading here and would only fail at the
// first read, and a FIFO or a device could block the job for good; open_user_file keeps the
// open itself from waiting for a FIFO's writer.
InputFile::InputFile(const std::string& path) : file_(open_user_file(path, O_RDONLY)) {
  if (!file_.valid()) fail_split(INPUT_OPEN_FAILED, open_failure_cause(errno));
  struct stat status;
  if (::fstat(file_.get(), &status) != 0) fail_split(INPUT_OPEN_FAILED, system_message(errno));
  if (S_ISDIR(status.st_mode)) fail_split(INPUT_OPEN_FAILED, system_message(EISDIR));
  if (!S_ISREG(status.st_mode)) fail_split(INPUT_OPEN_FAILED, NOT_A_REGULAR_FILE);
  clear_nonblocking(file_.get(), INPUT_OPEN_FAILED);
  lock_input(file_.get());
  identity_ = identity_of(status);
  size_ = status.st_size;
  modified_ = status.st_mtim;
}

void InputFile::rewind() {
  if (::lseek(file_.get(), 0, SEEK_SET) != 0) fail_split(READ_FAILED, system_message(errno));
}

UniqueFd InputFile::duplicate() const {
  UniqueFd copy = duplicate_file(file_.get());
  if (!copy.valid()) fail_split(INPUT_OPEN_FAILED, system_message(errno));
  return copy;
}

bool InputFile::changed() const {
  struct stat status;
  if (::fstat(file_.get(), &status) != 0) fail_split(READ_FAILED, system_message(errno));
  return status.st_size != size_ || status.st_mtim.tv_sec != modified_.tv_sec ||
         status.st_mtim.tv_nsec != modified_.tv_nsec;
}

bool WrittenParts::contains(const FileIdentity& identity) const {
  return std::any_of(parts_.begin(), parts_.end(), [&](const Part& part) { return part.identity == identity; });
}

void WrittenParts::add(const UniqueFd& file, const FileIdentity& identity) {
  UniqueFd pin = duplicate_file(file.get());
  if (!pin.valid()) fail_split(CREATE_FAILED, system_message(errno));
  parts_.push_back({identity, std::move(pin)});
}

// The file is opened without truncation and emptied only once it is known to be a regular file
// other than the input and the parts written before, once no other split holds it, and once it
// is pinned, so that no link can make the job cut its own input or an earlier part, no other
// job's file is cut, and a FIFO or device in the way neither blocks the job nor receives anything.
UniqueFd create_part_file(const std::string& path, const FileIdentity& input, WrittenParts& written_parts) {
  UniqueFd part = open_user_file(path, O_WRONLY | O_CREAT, 0666);
  if (!part.valid()) fail_split(CREATE_FAILED, open_failure_cause(errno));
  struct stat status;
  if (::fstat(part.get(), &status) != 0) fail_split(CREATE_FAILED, system_message(errno));
  if (!S_ISREG(status.st_mode)) fail_split(CREATE_FAILED, NOT_A_REGULAR_FILE);
  const FileIdentity identity = identity_of(status);
  if (identity == input) fail_split(CREATE_FAILED, PART_IS_THE_INPUT);
  if (written_parts.contains(identity)) fail_split(CREATE_FAILED, PART_IS_AN_EARLIER_PART);
  lock_part(part.get());
  clear_nonblocking(part.get(), CREATE_FAILED);
  written_parts.add(part, identity);
  int truncated;
  do {
    truncated = ::ftruncate(part.get(), 0);
  } while (truncated != 0 && errno == EINTR);
  if (truncated != 0) fail_split(CREATE_FAILED, system_message(errno));
  return part;
}

}  // namespace kestrune
