#pragma once

namespace kestrune {

// Readies the process for split jobs; called once at start by every program that runs them.
// Past a file-size limit a part's write must fail with EFBIG and end the job with its text
// instead of killing the process.
void prepare_process_for_splits();

}  // namespace kestrune
