#pragma once
// What the window shell hands to the program for each command call of the page, and how the
// program answers it. Free of any GUI toolkit, so the dispatcher can be tested without a window.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestrune::shell {

using Json = nlohmann::json;

// A shared handle on one window. Copies refer to the same window. emit() may be called from
// any thread; it throws std::runtime_error when the event cannot be sent.
class Window {
 public:
  using Emitter = std::function<void(const std::string& event, const Json& payload)>;

  Window(std::string label, Emitter emitter)
      : state_(std::make_shared<const State>(State{std::move(label), std::move(emitter)})) {}

  void emit(const std::string& event, const Json& payload) const { state_->emit(event, payload); }
  const std::string& label() const { return state_->label; }

 private:
  struct State {
    std::string label;
    Emitter emit;
  };
  std::shared_ptr<const State> state_;
};

// Answers one pending call of the page at most once, from any thread. A resolver released
// without an answer leaves the page's promise pending.
class CommandResolver {
 public:
  using Answer = std::function<void(bool fulfilled, Json value)>;

  explicit CommandResolver(Answer answer) : answer_(std::move(answer)) {}
  CommandResolver(CommandResolver&&) noexcept = default;
  CommandResolver& operator=(CommandResolver&&) noexcept = default;
  CommandResolver(const CommandResolver&) = delete;
  CommandResolver& operator=(const CommandResolver&) = delete;

  void resolve(Json value) { answer(true, std::move(value)); }
  void reject(Json value) { answer(false, std::move(value)); }

 private:
  void answer(bool fulfilled, Json value) {
    if (!answer_) return;  // answered already
    auto once = std::exchange(answer_, nullptr);
    once(fulfilled, std::move(value));
  }
  Answer answer_;
};

struct CommandRequest {
  std::string command;
  Json arguments;
  Window window;
  CommandResolver resolver;
};

using CommandHandler = std::function<void(CommandRequest)>;

}  // namespace kestrune::shell
