#include "framework/prompt.h"

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

#include "theme/theme.h"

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

// Past this a line wraps; below it a short sentence stays on one line
// rather than the three a narrow stock box breaks it into.
constexpr int kWidestLine = 480;
// The question's least width, so that a short one does not leave a sliver
// of a box.
constexpr int kNarrowestQuestion = 300;

QString css(theme::Hsla c) { return c.to_qcolor().name(QColor::HexRgb); }

// The program's colours, opaque, for the box and its buttons: the box is a
// window of its own and takes nothing from the window it opens over.
void paint_in_theme(QMessageBox* box) {
  const theme::Theme t = theme::current_theme();
  const theme::Hsla bg = theme::blend(t.background, t.background);
  const theme::Hsla button = theme::blend(t.subtle_fill, bg);
  const theme::Hsla hover = theme::blend(t.hover_tint, button);
  const theme::Hsla border = theme::blend(t.border, bg);
  QPalette pal = box->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(group, QPalette::Window, bg.to_qcolor());
    pal.setColor(group, QPalette::WindowText, t.foreground.to_qcolor());
    pal.setColor(group, QPalette::Base, bg.to_qcolor());
    pal.setColor(group, QPalette::Text, t.foreground.to_qcolor());
    pal.setColor(group, QPalette::Button, button.to_qcolor());
    pal.setColor(group, QPalette::ButtonText, t.foreground.to_qcolor());
    pal.setColor(group, QPalette::Highlight, t.accent.to_qcolor());
    pal.setColor(group, QPalette::HighlightedText, t.on_accent.to_qcolor());
  }
  box->setPalette(pal);
  box->setAutoFillBackground(true);
  box->setStyleSheet(QString("QMessageBox { background: %1; }"
                             "QLabel { color: %2; }"
                             "QPushButton { background: %3; color: %2; border: 1px solid %4; border-radius: 6px;"
                             " padding: 5px 16px; min-width: 56px; }"
                             "QPushButton:hover { background: %5; }"
                             "QPushButton:default, QPushButton:focus { border: 1px solid %6; }")
                         .arg(css(bg), css(t.foreground), css(button), css(border), css(hover), css(t.accent)));
}

// Each label at least as wide as its longest line, up to kWidestLine: the
// stock box sizes a wrapped label by its narrowest layout.
void widen_labels(QMessageBox* box) {
  for (auto* label : box->findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : label->text().split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    int least = std::min(widest + 2, kWidestLine);
    if (label->objectName() == QLatin1String("qt_msgbox_label")) least = std::max(least, kNarrowestQuestion);
    label->setMinimumWidth(least);
  }
}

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
    const std::size_t chosen = request.default_answer.value_or(0);
    if (chosen < buttons.size()) {
      // Return and the first focus go to it; another answer takes Return
      // only once the user moved to it.
      box->setDefaultButton(static_cast<QPushButton*>(buttons[chosen]));
    }
    paint_in_theme(box);
    widen_labels(box);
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

thread_local PromptSource* g_prompt_override = nullptr;

PromptSource& prompts() {
  static MessageBoxPrompts boxes;
  return g_prompt_override ? *g_prompt_override : boxes;
}

}  // namespace

PromptReply prompt(QWidget* window, PromptLevel level, std::string message, std::string detail,
                   std::vector<std::string> answers, std::optional<std::size_t> default_answer) {
  auto [sender, receiver] = runtime::oneshot<std::size_t>();
  prompts().show(window,
                 PromptRequest{level, std::move(message), std::move(detail), std::move(answers), default_answer},
                 std::move(sender));
  return std::move(receiver);
}

void set_prompts(PromptSource* source) { g_prompt_override = source; }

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
