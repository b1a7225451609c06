// Typing and caret movement in a 100,000-character multi-line text input:
// one key press through the keymap plus the layout and paint that follow.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QApplication>
#include <QKeyEvent>

#include "text_input/bindings.h"
#include "text_input/text_input_view.h"

namespace {

using orvo::text_input::TextInput;
using orvo::text_input::TextInputView;

QApplication& app() {
  static QApplication* a = [] {
    // The last argument 0 keeps a platform the caller has already set. Qt reads the variable while
    // QApplication is being constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication holds on to argc by reference and to argv by pointer for its whole life, hence
    // static storage for all three.
    static int argc = 1;
    static char arg0[] = "ui_text_input_bench";
    static char* argv[] = {arg0, nullptr};
    auto* created = new QApplication(argc, argv);
    orvo::text_input::install_default_bindings();
    return created;
  }();
  return *a;
}

struct Fixture {
  QApplication& application = app();
  QWidget window;
  std::shared_ptr<TextInput> input = TextInput::create({});
  TextInputView* view;

  explicit Fixture(std::size_t line_length) {
    input->set_multiline(true);
    std::string text;
    std::size_t n = 0;
    while (text.size() < 100000) {
      text.push_back(static_cast<char>('a' + (n++ % 26)));
      // Each block is line_length letters plus one newline. With 80, a newline goes in at size 80
      // (making 81), then at 161, so 100,000 characters hold 1,234 newlines; with 1000 they hold
      // 99.
      if (text.size() % (line_length + 1) == line_length) text.push_back('\n');
    }
    text.resize(100000);
    input->set_text(text);
    input->selection = {50000, 50000};
    // The window is the Qt parent and deletes the view with itself, so the fixture never deletes
    // this pointer.
    view = new TextInputView(input, &window);
    window.resize(800, 600);
    view->setGeometry(0, 0, 800, 600);
    window.show();
    QApplication::setActiveWindow(&window);
    view->setFocus();
    QCoreApplication::processEvents();
    view->repaint();
  }
  // sendEvent delivers the press before it returns, and repaint paints at once where update would
  // only queue a paint. Both costs therefore fall inside the iteration that caused them.
  void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(view, &press);
    view->repaint();
  }
};

void BM_TypeCharacter(benchmark::State& state) {
  Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) f.key(Qt::Key_X, Qt::NoModifier, "x");
  // Every iteration adds a character, so the label gives the size after typing, above the initial
  // 100,000.
  state.SetLabel(std::to_string(f.input->text().size()) + " bytes");
}
BENCHMARK(BM_TypeCharacter)->Arg(80)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CaretMovement(benchmark::State& state) {
  Fixture f(80);
  int i = 0;
  for (auto _ : state) {
    // Down, Right, Up, Left: rows and graphemes through the keymap.
    static const int keys[] = {Qt::Key_Down, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left};
    f.key(keys[i++ % 4]);
  }
}
BENCHMARK(BM_CaretMovement)->Unit(benchmark::kMicrosecond);

void BM_Backspace(benchmark::State& state) {
  Fixture f(80);
  for (auto _ : state) {
    f.key(Qt::Key_Backspace);
    if (f.input->head() < 1000) f.input->selection = {50000, 50000};
  }
}
BENCHMARK(BM_Backspace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
