/*
 * Tests the worker pool behind runtime::start_task. Move-only callables and coroutines must run
 * concurrently on workers other than the caller. A failure escaping any task must be reported on
 * error output and end only that task. Finished collects the thread ids of completed tasks.
 * ErrorOutputCapture points descriptor 2 at a temporary file so the test can poll for report lines
 * while workers are still writing.
 */
#include "main/task_runtime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <ostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_call.h"

namespace kestrune::testing {
namespace {

// Collects the thread ids of finished tasks and lets the test wait for a number of them.
class Finished {
 public:
  void add(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    threads_.push_back(thread);
    changed_.notify_all();
  }
  // Returns false when fewer than count tasks have finished within the hang guard.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, HANG_GUARD, [&] { return threads_.size() >= count; });
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> threads_;
};

// Sends the process's error output to a temporary file that the test can watch while tasks
// are still writing to it.
class ErrorOutputCapture {
 public:
  // stderr is flushed before the swap so that buffered text goes to the old target. The duplicated
  // descriptor keeps the original so the destructor can restore it.
  ErrorOutputCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~ErrorOutputCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  ErrorOutputCapture(const ErrorOutputCapture&) = delete;
  ErrorOutputCapture& operator=(const ErrorOutputCapture&) = delete;

  // Waits, with the hang guard, until the line has been written `count` times.
  bool wait_for_line(const std::string& line, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
    while (occurrences(line + "\n") < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string text() const {
    std::string all;
    char buffer[4096];
    for (off_t offset = 0;;) {
      // pread reads at an explicit offset and leaves alone the file position that the redirected
      // stderr shares, so the writers' appends are not moved.
      const ssize_t got = ::pread(::fileno(file_), buffer, sizeof buffer, offset);
      if (got <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
  }

 private:
  std::size_t occurrences(const std::string& needle) const {
    const std::string all = text();
    std::size_t count = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++count;
    return count;
  }

  std::FILE* file_;
  int saved_;
};

TEST(TaskRuntimeTest, RunsMoveOnlyTasksTogetherOnWorkersOtherThanTheCaller) {
  // At least two workers are needed, because with one the rendezvous below would time out.
  EXPECT_GE(runtime::worker_count(), 2u);
  auto finished = std::make_shared<Finished>();
  auto both_running = std::make_shared<Rendezvous>(2);
  for (int i = 0; i < 2; ++i) {
    // The unique_ptr capture makes the lambda move-only, so start_task must accept callables that
    // cannot be copied.
    runtime::start_task([finished, both_running, owned = std::make_unique<int>(i)] {
      // A task records itself only after meeting the other, so wait_for(2) succeeds only if both
      // ran at the same time.
      if (both_running->arrive_and_wait()) finished->add(std::this_thread::get_id());
    });
  }
  ASSERT_TRUE(finished->wait_for(2)) << "the two tasks did not run at the same time";
  const auto threads = finished->threads();
  EXPECT_NE(threads[0], threads[1]);
  for (const auto thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

boost::asio::awaitable<void> hop_and_finish(std::shared_ptr<Finished> finished) {
  // A wait that hands the worker back, as the update check does on the network.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  finished->add(std::this_thread::get_id());
}

boost::asio::awaitable<void> hop_and_fail() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  throw std::runtime_error("coroutine task failed on purpose");
}

struct EscapingFailure {
  const char* label;
  std::function<void()> start;
  std::string report;

  friend void PrintTo(const EscapingFailure& param, std::ostream* out) { *out << param.label; }
};

class EscapingFailureTest : public ::testing::TestWithParam<EscapingFailure> {};

TEST_P(EscapingFailureTest, EndsThatTaskAloneAndIsReported) {
  const ErrorOutputCapture error_output;
  // Twice the worker count, for example 8 failures with 4 workers, each expected to leave one
  // report line.
  const std::size_t failures = 2 * runtime::worker_count();
  for (std::size_t i = 0; i < failures; ++i) GetParam().start();
  // wait_for_line counts the text followed by a newline, so each report must end its own line.
  EXPECT_TRUE(error_output.wait_for_line(GetParam().report, failures)) << error_output.text();

  // Every worker has met a failure by now; the pool must still run tasks of both kinds.
  auto finished = std::make_shared<Finished>();
  runtime::start_task([finished] { finished->add(std::this_thread::get_id()); });
  // One plain task and one coroutine task, because each kind reaches the pool on its own path.
  runtime::start_task(hop_and_finish(finished));
  EXPECT_TRUE(finished->wait_for(2)) << "the pool stopped serving after a failure";
}

INSTANTIATE_TEST_SUITE_P(
    TaskRuntime, EscapingFailureTest,
    ::testing::Values(
        EscapingFailure{"plain_task",
                        [] { runtime::start_task([] { throw std::runtime_error("plain task failed on purpose"); }); },
                        "plain task failed on purpose"},
        EscapingFailure{"task_throwing_a_non_exception", [] { runtime::start_task([] { throw 42; }); },
                        "a task ended on a failure of unknown type"},
        EscapingFailure{"coroutine_task", [] { runtime::start_task(hop_and_fail()); },
                        "coroutine task failed on purpose"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kestrune::testing
