#pragma once
// The confirmation prompt of the whole program: a message box of a level
// with a message, a detail and a row of answers, modal to its window, drawn
// in the program's palette as it is when the prompt opens. It is
// opened and the call returns at once (no nested event loop); the answer
// arrives later through the one-shot reply, to be taken with
// ui::await_reply: the index of the chosen answer, or nothing (the sender
// dropped) when the prompt was closed without one.
//
// Tests install a RecordedPrompts, as they install ManualTimers, and answer
// by hand.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/oneshot.h"

class QWidget;

namespace orvo::ui {

enum class PromptLevel : std::uint8_t { Info, Warning, Critical };

struct PromptRequest {
  PromptLevel level = PromptLevel::Info;
  std::string message;
  std::string detail;
  std::vector<std::string> answers;  // in display order; the reply is an index
  // The answer Return gives; a prompt before a step that cannot be undone
  // names its safe answer here. None leaves the first answer the default.
  std::optional<std::size_t> default_answer;
};

using PromptReply = runtime::Receiver<std::size_t>;

class PromptSource {
 public:
  virtual ~PromptSource() = default;
  // Shows `request` over `window` (may be null) and answers through `answer`;
  // dropping it unsent answers "closed".
  virtual void show(QWidget* window, PromptRequest request, runtime::Sender<std::size_t> answer) = 0;
};

// Opens the prompt over `window`. UI thread.
PromptReply prompt(QWidget* window, PromptLevel level, std::string message, std::string detail,
                   std::vector<std::string> answers, std::optional<std::size_t> default_answer = std::nullopt);

// Installs `source` (not owned) for this thread; nullptr restores the
// message box.
void set_prompts(PromptSource* source);

// Keeps every request with its answer for the test to give.
class RecordedPrompts : public PromptSource {
 public:
  struct Shown {
    QWidget* window = nullptr;
    PromptRequest request;
    runtime::Sender<std::size_t> answer;
  };
  void show(QWidget* window, PromptRequest request, runtime::Sender<std::size_t> answer) override;
  std::vector<Shown> shown;
  // Answers the oldest open prompt with `index`, or closes it.
  void answer(std::size_t index);
  void close();

 private:
  std::size_t next_ = 0;
};

// Installs a RecordedPrompts for the lifetime of the object.
class ScopedRecordedPrompts : public RecordedPrompts {
 public:
  ScopedRecordedPrompts() { set_prompts(this); }
  ~ScopedRecordedPrompts() override { set_prompts(nullptr); }
};

}  // namespace orvo::ui
