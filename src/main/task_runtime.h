#pragma once
// The asynchronous task runtime on which every command runs: a pool of worker threads,
// none of them the caller's, created when the first task is started and kept until the
// process ends. Tasks run detached: nothing waits for them, reads their outcome or
// cancels them.
#include <cstddef>
#include <exception>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kestrune::runtime {

// The pool, created on the first call (thread-safe). At least two workers, so a long split
// does not hold back the update check or a second split.
boost::asio::thread_pool& task_pool();

// The number of worker threads of the pool.
std::size_t worker_count();

// Writes one failure text as a line to the process's error output.
void report_failure(std::string_view text);

// Writes what a task let escape to the error output, so it ends that task alone and the
// worker, the pool and every other task go on.
void report_escaped(std::exception_ptr escaped) noexcept;

// Starts a task that runs straight through on one worker. The task may be move-only.
template <typename Task>
void start_task(Task task) {
  boost::asio::post(task_pool(), [task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
      report_escaped(std::current_exception());
    }
  });
}

// Starts a coroutine task; between its waits it may continue on any worker.
inline void start_task(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(task_pool(), std::move(task), [](std::exception_ptr escaped) {
    if (escaped) report_escaped(escaped);
  });
}

}  // namespace kestrune::runtime
