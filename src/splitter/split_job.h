#pragma once
// The split job: copies one XML document into numbered part files beside it.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrune {

// Receives each progress text of a job, in order. It throws to report that the text
// could not be sent; the job then ends with "failed to emit message".
using ProgressSink = std::function<void(const std::string& text)>;

// The failure that ends a job: the failed step's text followed by its cause.
class SplitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The failed step, at the start of a SplitError's text; the cause follows after ": ".
inline constexpr std::string_view INPUT_OPEN_FAILED = "Failed to open input file";
inline constexpr std::string_view CREATE_FAILED = "Failed to create output file";
inline constexpr std::string_view WRITE_FAILED = "Failed to write XML event to output file";
inline constexpr std::string_view EMIT_FAILED = "failed to emit message";
inline constexpr std::string_view READ_FAILED = "Failed to read XML event from input file";
// The input is not well-formed where reading stopped; the parts hold everything before it.
inline constexpr std::string_view SYNTAX_ERROR = "XML syntax error";

// Ends a job: throws the SplitError of `step` with its cause.
[[noreturn]] void fail_split(std::string_view step, std::string_view cause);

// Runs one whole job on the calling thread; throws SplitError on failure.
void splitter_file(const std::string& file_path, const ProgressSink& sink);

}  // namespace kestrune
