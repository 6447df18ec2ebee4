#pragma once

namespace kestrune {

// Readies the process for split jobs; called once at start by every program that runs them.
// Past a file-size limit a part's write must fail with EFBIG and end the job with its text
// instead of killing the process, and a job holds one descriptor per part it wrote, so the
// limit on open files is raised as far as the system allows.
void prepare_process_for_splits();

}  // namespace kestrune
