/*
 * Ignores SIGXFSZ for the whole process, whose default action would terminate it.
 */
#include "splitter/split_process.h"

#include <csignal>

namespace kestrune {

void prepare_process_for_splits() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace kestrune
