// A key press through the program's keymap: all 156 bindings (the kit's 114
// text-input bindings and the program's 42), the focus ten widgets deep
// (Workspace > Browser > ... > Preview > a text input), resolved against
// the focused widget's contexts and dispatched to a listener (target under
// 20 µs a key). Beside it, its floor: Qt delivering the same key event to
// the same focused widget without the keymap.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "browser/actions.h"
#include "framework/dispatch.h"
#include "framework/keymap.h"
#include "main/keymap.h"
#include "preview/actions.h"
#include "text_input/bindings.h"
#include "workspace_model/actions.h"

namespace {

using namespace orvo;

struct Tree {
  QWidget root;
  QWidget* deepest = nullptr;
  int handled = 0;

  Tree() {
    ui::set_key_context(&root, "Workspace");
    QWidget* parent = &root;
    const char* contexts[] = {"", "Browser", "", "", "", "", "Preview", "", ""};
    for (const char* c : contexts) {
      auto* w = new QWidget(parent);
      ui::set_key_context(w, c);
      parent = w;
    }
    deepest = new QWidget(parent);  // the tenth level: a text input's context
    ui::set_key_context(deepest, "TextInput");
    // Listeners at the levels that declare the winning contexts.
    ui::on_action<workspace_model::Dashboard>(&root, [this] { ++handled; });
    ui::on_action<browser::GoUp>(deepest->parentWidget()->parentWidget(), [this] { ++handled; });
    ui::on_action<preview::ZoomFit>(deepest->parentWidget(), [this] { ++handled; });
  }
};

Tree& tree() {
  static Tree* t = [] {
    auto& km = ui::Keymap::global();
    text_input::install_default_bindings(km);
    keymap::add_app_bindings(km);
    if (km.bindings().size() != 156) std::abort();
    return new Tree;
  }();
  return *t;
}

struct Key {
  Qt::Key key;
  Qt::KeyboardModifiers mods;
};
// secondary-1 (a workspace row, matched at the outermost level), secondary-up
// (a browser row), secondary-0 (the preview's), and a key no binding takes.
const Key kKeys[] = {{Qt::Key_1, Qt::ControlModifier},
                     {Qt::Key_Up, Qt::ControlModifier},
                     {Qt::Key_0, Qt::ControlModifier},
                     {Qt::Key_F7, Qt::NoModifier}};

void BM_KeyThroughKeymap(benchmark::State& s) {
  auto& t = tree();
  const Key k = kKeys[s.range(0)];
  QKeyEvent e(QEvent::KeyPress, k.key, k.mods);
  const int before = t.handled;
  for (auto _ : s) benchmark::DoNotOptimize(ui::dispatch_key(t.deepest, e));
  if (s.range(0) < 3 && t.handled - before != static_cast<int>(s.iterations())) std::abort();
}
BENCHMARK(BM_KeyThroughKeymap)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The floor: Qt's delivery of the key event to the focused widget.
void BM_KeyQtDeliveryFloor(benchmark::State& s) {
  auto& t = tree();
  const Key k = kKeys[s.range(0)];
  for (auto _ : s) {
    QKeyEvent e(QEvent::KeyPress, k.key, k.mods);
    QCoreApplication::sendEvent(t.deepest, &e);
  }
}
BENCHMARK(BM_KeyQtDeliveryFloor)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
