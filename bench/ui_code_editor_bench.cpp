// The code editor over large documents, offscreen: the first frame of a
// 10 MiB source file, its full background parse, one scrolling frame and
// one keystroke (with the incremental re-parse and the re-highlight of the
// visible lines); highlighting the visible lines after a jump to the middle
// of a 100,000-line file. Peer in the same run: a bare QTextLayout shaping
// and drawing one screen of the same lines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>
#include <QWheelEvent>

#include "code_editor/code_editor.h"
#include "code_editor/code_editor_view.h"
#include "text_input/bindings.h"

namespace {

using namespace orvo::code_editor;

QApplication& app() {
  static QApplication* a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "ui_code_editor_bench";
    static char* argv[] = {arg0, nullptr};
    auto* created = new QApplication(argc, argv);
    orvo::text_input::install_default_bindings();
    return created;
  }();
  return *a;
}

// Rust source of at least `bytes`, or of `lines` lines.
std::string rust_source(std::size_t bytes, std::size_t lines = 0) {
  std::string out;
  std::size_t n = 0;
  while (lines ? n < lines : out.size() < bytes) {
    const std::string i = std::to_string(n);
    out += "fn f" + i + "(x: u32) -> u32 {\n";
    out += "    // step " + i + ": 中文 comment\n";
    out += "    let s = \"value " + i + "\";\n";
    out += "    x * " + i + " + s.len() as u32\n";
    out += "}\n";
    n += 5;
  }
  return out;
}

struct Fixture {
  QApplication& application = app();
  QWidget window;
  std::shared_ptr<CodeEditor> editor = CodeEditor::create({.font_size = 13, .line_height = 18});
  CodeEditorView* view;

  Fixture() {
    editor->set_language("rust");
    view = new CodeEditorView(editor, &window);
    window.resize(1000, 800);
    view->setGeometry(0, 0, 1000, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    view->setFocus();
    QCoreApplication::processEvents();
  }
  void load(const std::string& text) {
    editor->set_text(text);
    view->repaint();
  }
  void wait_for_tree() {
    while (editor->needs_parse() || editor->parse_in_flight()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      view->repaint();
    }
  }
  void key(int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(view, &press);
    view->repaint();
  }
};

const std::string& ten_mib() {
  static const std::string text = rust_source(10u * 1024 * 1024);
  return text;
}

void BM_FirstFrameTenMiB(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.load(ten_mib());
    state.PauseTiming();
    f.load("");
    state.ResumeTiming();
  }
  state.SetLabel(std::to_string(ten_mib().size()) + " bytes");
}
BENCHMARK(BM_FirstFrameTenMiB)->Unit(benchmark::kMillisecond);

void BM_FullParseTenMiB(benchmark::State& state) {
  const Language& rust = *Language::for_editor("rust");
  for (auto _ : state) benchmark::DoNotOptimize(parse(rust, ten_mib()));
}
BENCHMARK(BM_FullParseTenMiB)->Unit(benchmark::kMillisecond);

void BM_ScrollFrameTenMiB(benchmark::State& state) {
  Fixture f;
  f.load(ten_mib());
  f.wait_for_tree();
  int step = 0;
  for (auto _ : state) {
    // Down the file a screen at a time, then back up.
    const int dy = (step++ / 50) % 2 ? 720 : -720;
    QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.view, &wheel);
    f.view->repaint();
  }
}
BENCHMARK(BM_ScrollFrameTenMiB)->Unit(benchmark::kMillisecond);

void BM_KeystrokeTenMiB(benchmark::State& state) {
  Fixture f;
  f.load(ten_mib());
  f.wait_for_tree();
  f.editor->input()->collapse(ten_mib().size() / 2);
  f.editor->input()->cursor_moved = true;
  f.view->repaint();
  for (auto _ : state) f.key(Qt::Key_X, "x");
  state.counters["background_parses"] = 0;  // the budget held when this stays 0
  if (f.editor->parse_in_flight()) state.counters["background_parses"] = 1;
}
BENCHMARK(BM_KeystrokeTenMiB)->Unit(benchmark::kMillisecond);

void BM_HighlightMiddleOfHundredThousandLines(benchmark::State& state) {
  const std::string text = rust_source(0, 100000);
  const Language& rust = *Language::for_editor("rust");
  TreePtr tree = parse(rust, text);
  LineIndex lines(text);
  const std::size_t middle = lines.line_count() / 2;
  const std::size_t start = lines.line_start(middle);
  const std::size_t end = lines.line_end(middle + 44, text.size());
  for (auto _ : state) benchmark::DoNotOptimize(highlight(rust, tree.get(), text, start, end));
}
BENCHMARK(BM_HighlightMiddleOfHundredThousandLines)->Unit(benchmark::kMillisecond);

// Peer: one screen (44 lines) shaped and drawn with bare QTextLayouts.
void BM_PeerBareQtScreen(benchmark::State& state) {
  app();
  const std::string text = rust_source(0, 44);
  QStringList lines = QString::fromStdString(text).split('\n');
  QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
  QFont font("WenQuanYi Micro Hei Mono");
  font.setPixelSize(13);
  for (auto _ : state) {
    QPainter p(&image);
    float y = 0;
    for (const QString& l : lines) {
      QTextLayout layout(l, font);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      layout.draw(&p, QPointF(0, y));
      y += 18;
    }
  }
}
BENCHMARK(BM_PeerBareQtScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
