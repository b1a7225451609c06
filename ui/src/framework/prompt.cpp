#include "framework/prompt.h"

#include <memory>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace orvo::ui {
namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QMessageBox::Icon icon_of(PromptLevel level) {
  switch (level) {
    case PromptLevel::Warning:
      return QMessageBox::Warning;
    case PromptLevel::Critical:
      return QMessageBox::Critical;
    case PromptLevel::Info:
      break;
  }
  return QMessageBox::Information;
}

// A message box whose Escape key and close button dismiss it without an
// answer; the stock one ignores both unless a button has a cancel role.
class Box : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Cancel)) {
      reject();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
};

class MessageBoxPrompts : public PromptSource {
 public:
  void show(QWidget* window, PromptRequest request, runtime::Sender<std::size_t> answer) override {
    auto* box = new Box(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("prompt");
    box->setIcon(icon_of(request.level));
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(request.message));
    box->setInformativeText(qs(request.detail));
    // Every answer is an action, so none of them stands for Escape.
    std::vector<QAbstractButton*> buttons;
    for (const auto& text : request.answers) buttons.push_back(box->addButton(qs(text), QMessageBox::ActionRole));
    auto sender = std::make_shared<runtime::Sender<std::size_t>>(std::move(answer));
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, sender](int) {
      QAbstractButton* clicked = box->clickedButton();
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i] == clicked) {
          sender->send(i);
          return;
        }
      }
      *sender = {};
    });
    // open() is window-modal and returns at once.
    box->open();
  }
};

thread_local PromptSource* g_override = nullptr;

PromptSource& prompts() {
  static MessageBoxPrompts boxes;
  return g_override ? *g_override : boxes;
}

}  // namespace

PromptReply prompt(QWidget* window, PromptLevel level, std::string message, std::string detail,
                   std::vector<std::string> answers) {
  auto [sender, receiver] = runtime::oneshot<std::size_t>();
  prompts().show(window, PromptRequest{level, std::move(message), std::move(detail), std::move(answers)},
                 std::move(sender));
  return std::move(receiver);
}

void set_prompts(PromptSource* source) { g_override = source; }

void RecordedPrompts::show(QWidget* window, PromptRequest request, runtime::Sender<std::size_t> answer) {
  shown.push_back({window, std::move(request), std::move(answer)});
}

void RecordedPrompts::answer(std::size_t index) {
  if (next_ < shown.size()) shown[next_++].answer.send(index);
}

void RecordedPrompts::close() {
  if (next_ < shown.size()) shown[next_++].answer = {};
}

}  // namespace orvo::ui
