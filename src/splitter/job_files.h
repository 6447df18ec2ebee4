#pragma once
// The files of one split job: its input, read in both passes through one descriptor, and its
// parts. Each is opened, checked and locked before the job reads or changes anything in it.
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "splitter/open_file.h"
#include "splitter/unique_fd.h"

namespace kestrune {

// The input, open for reading from the job's start to its end. While it is open it holds a
// shared lock, so that no other split empties it as a part meanwhile, and the file it reads
// stays the same however the path changes. A failure throws the job's SplitError.
class InputFile {
 public:
  // Opens the regular file at `path`; refuses it when another split is writing it as a part.
  explicit InputFile(const std::string& path);

  int get() const { return file_.get(); }
  const FileIdentity& identity() const { return identity_; }
  // Back to the first byte, for the second pass.
  void rewind();
  // A descriptor of its own for a reader, at the same offset.
  UniqueFd duplicate() const;
  // Whether the file's size or modification time differ from when it was opened: someone wrote
  // it, cut it or filled it up meanwhile.
  bool changed() const;

 private:
  UniqueFd file_;
  FileIdentity identity_;
  off_t size_;
  timespec modified_;
};

// The parts this job has written, each kept open until the job ends. The open descriptor pins
// the file: its inode is not freed and handed to a file created later, so a part path that
// reaches a file of the same identity really reaches that earlier part (through a link), even
// when the earlier part was removed or moved meanwhile. It also keeps the part's lock, so that
// no other split writes into a finished part or reads it as its input while this one runs.
class WrittenParts {
 public:
  bool contains(const FileIdentity& identity) const;
  // Fails (throwing the job's SplitError) only for want of a descriptor or of memory.
  void add(const UniqueFd& file, const FileIdentity& identity);

 private:
  struct Part {
    FileIdentity identity;
    UniqueFd pin;
  };
  std::vector<Part> parts_;
};

// Creates the part file at `path`, or empties the regular file there, and adds it to
// `written_parts`. Whatever can fail is done before the file is emptied, so that a refused or
// failed part leaves an older file of that name as it was.
UniqueFd create_part_file(const std::string& path, const FileIdentity& input, WrittenParts& written_parts);

}  // namespace kestrune
