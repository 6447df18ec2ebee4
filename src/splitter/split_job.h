#pragma once
// The split job: copies one XML document into numbered part files beside it.
#include <functional>
#include <stdexcept>
#include <string>

namespace kestrune {

// Receives each progress text of a job, in order. It throws to report that the text
// could not be sent; the job then ends with "failed to emit message".
using ProgressSink = std::function<void(const std::string& text)>;

// The failure that ends a job: the failed step's text followed by its cause.
class SplitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs one whole job on the calling thread; throws SplitError on failure.
void splitter_file(const std::string& file_path, const ProgressSink& sink);

}  // namespace kestrune
