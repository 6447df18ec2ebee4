#include "main/task_runtime.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrune::runtime {

namespace {

std::size_t pool_size() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

}  // namespace

boost::asio::thread_pool& task_pool() {
  // Never destroyed: its destructor would join the workers, so ending the program while a
  // split runs would wait for the split instead of ending it.
  static auto* const pool = new boost::asio::thread_pool(pool_size());
  return *pool;
}

std::size_t worker_count() {
  static const std::size_t count = pool_size();
  return count;
}

void report_failure(std::string_view text) {
  std::string line(text);
  line += '\n';
  // One write per line, so the lines of tasks failing at once do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void report_escaped(std::exception_ptr escaped) noexcept {
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& failure) {
    report_failure(failure.what());
  } catch (...) {
    report_failure("a task ended on a failure of unknown type");
  }
}

}  // namespace kestrune::runtime
