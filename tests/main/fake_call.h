#pragma once
// A stand-in for the window shell's side of one command call: a window that records every
// event it is given and a resolver that records the answer, both into one ordered log.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/command.h"

namespace kestrune::testing {

using shell::Json;

// Bounds every wait of the tests: a hang guard that fails the test, not a timing goal.
inline constexpr std::chrono::seconds HANG_GUARD{60};

// Lets a number of parties wait, with the hang guard, until all of them have arrived.
class Rendezvous {
 public:
  explicit Rendezvous(std::size_t parties) : parties_(parties) {}

  // Arrives and waits for the others; false when they did not all come in time.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, HANG_GUARD, [this] { return arrived_ >= parties_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t parties_;
  std::size_t arrived_ = 0;
};

struct Entry {
  enum class Kind { event, fulfilled, rejected };
  Kind kind;
  std::string event;  // events only
  Json value;         // the event's payload or the answer
  std::thread::id thread;
};

struct CallOptions {
  std::size_t fail_at_emit = 0;                    // 1-based; 0: every emit succeeds
  std::shared_ptr<Rendezvous> first_emit_meets{};  // the first emit waits here when set
};

// One command call of the page, seen from the shell.
class FakeCall {
 public:
  explicit FakeCall(CallOptions options = {}) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
  }

  shell::CommandRequest request(std::string command, Json arguments) const {
    auto state = state_;
    shell::Window window("main",
                         [state](const std::string& event, const Json& payload) { state->emit(event, payload); });
    shell::CommandResolver resolver([state](bool fulfilled, Json value) {
      state->record(Entry{fulfilled ? Entry::Kind::fulfilled : Entry::Kind::rejected,
                          {},
                          std::move(value),
                          std::this_thread::get_id()});
    });
    return shell::CommandRequest{std::move(command), std::move(arguments), std::move(window), std::move(resolver)};
  }

  // The answer, once it has come; nothing when it did not come within the hang guard.
  std::optional<Entry> wait_for_answer() const {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, HANG_GUARD, [this] { return state_->answers > 0; })) {
      return std::nullopt;
    }
    for (const Entry& entry : state_->log) {
      if (entry.kind != Entry::Kind::event) return entry;
    }
    return std::nullopt;
  }

  std::vector<Entry> log() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
  }

  std::vector<std::string> payloads() const {
    std::vector<std::string> texts;
    for (const Entry& entry : log()) {
      if (entry.kind == Entry::Kind::event) texts.push_back(entry.value.dump());
    }
    return texts;
  }

  std::size_t answer_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
  }

  bool first_emit_met_partner() const {
    std::lock_guard lock(state_->mutex);
    return state_->met_partner;
  }

 private:
  struct State {
    CallOptions options;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> log;
    std::size_t emits = 0;
    std::size_t answers = 0;
    bool met_partner = false;

    void emit(const std::string& event, const Json& payload) {
      std::size_t number;
      {
        std::lock_guard lock(mutex);
        number = ++emits;
      }
      if (number == 1 && options.first_emit_meets) {
        const bool met = options.first_emit_meets->arrive_and_wait();
        std::lock_guard lock(mutex);
        met_partner = met;
      }
      if (number == options.fail_at_emit) throw std::runtime_error("the window is gone");
      record(Entry{Entry::Kind::event, event, payload, std::this_thread::get_id()});
    }

    void record(Entry entry) {
      std::lock_guard lock(mutex);
      if (entry.kind != Entry::Kind::event) ++answers;
      log.push_back(std::move(entry));
      changed.notify_all();
    }
  };
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
