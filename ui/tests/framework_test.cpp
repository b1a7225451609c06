// The UI framework layer: effect queue, entities, timers, UI tasks, keymap
// and dispatch, virtual list and overlay host, the path picker's save mode,
// on a real offscreen Qt app.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include "framework/action.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "framework/entity.h"
#include "framework/focus_ring.h"
#include "framework/keyboard_hold.h"
#include "framework/keymap.h"
#include "framework/list_state.h"
#include "framework/list_view.h"
#include "framework/overlay.h"
#include "framework/path_picker.h"
#include "framework/task.h"
#include "framework/timers.h"
#include "runtime/runtime.h"
#include "support/qt_app.h"

namespace orvo::ui {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// These three actions carry no data. The quoted string is what name() returns and what the
// registry looks an action up by, so the keymap tests can compare plain strings such as
// "test::Up".
ORVO_UI_ACTION(Up, "test::Up");
ORVO_UI_ACTION(Down, "test::Down");
ORVO_UI_ACTION(Open, "test::Open");

// Spins the Qt event loop until `pred` holds or 10 s pass.
template <class P>
bool spin_until(P pred) {
  // The deadline is read from the standard steady clock, not from clock(), so an installed
  // ScopedManualTimers cannot freeze it.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // This returns as soon as nothing is pending, so the loop polls. The predicate is tested
    // before any event is processed: a condition that already holds gives true without turning the
    // loop.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct Counter : Entity, EventEmitter<int> {
  int value = 0;
  // The log line is written after emit and notify on purpose. If "bumped 1" comes before "event 1"
  // in the log, the listener cannot have run inside emit.
  void bump(std::vector<std::string>& log) {
    ++value;
    emit(value);
    notify();
    log.push_back("bumped " + std::to_string(value));
  }
};

TEST(EffectQueue, EventsReachListenersAfterTheEmittingCallInOrder) {
  orvo::test::qt_app();
  std::vector<std::string> log;
  auto counter = std::make_shared<Counter>();
  auto sub = counter->subscribe([&](const int& v) { log.push_back("event " + std::to_string(v)); });
  int changes = 0;
  // The handle has to stay in a local even though nothing reads it, because dropping a
  // subscription ends it.
  auto obs = counter->observe([&] { ++changes; });
  WeakHandle<Counter> weak(counter);
  // update answers whether the entity was still there to be updated. The log is checked right
  // after it with no turn of the event loop, so the queued effects must have been delivered by the
  // time it returns.
  ASSERT_TRUE(weak.update([&](Counter& c) {
    c.bump(log);
    c.bump(log);
    log.push_back("update ends");
  }));
  // Each emit keeps its own value, so two bumps give events 1 and 2, while the two notifies
  // collapse into the single change counted below.
  EXPECT_EQ(log, (std::vector<std::string>{"bumped 1", "bumped 2", "update ends", "event 1", "event 2"}));
  EXPECT_EQ(changes, 1) << "notifies before delivery coalesce";

  // A dropped subscription hears nothing; a released entity cannot be updated.
  sub.reset();
  log.clear();
  update(*counter, [&](Counter& c) { c.bump(log); });
  EXPECT_EQ(log, (std::vector<std::string>{"bumped 3"}));
  // This was the only owning handle. The weak one does not keep the entity alive, so the update
  // must return false without calling its function.
  counter.reset();
  EXPECT_FALSE(weak.update([](Counter&) { ADD_FAILURE(); }));

  // Outside an update, effects wait for the event loop.
  bool ran = false;
  defer([&] { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(spin_until([&] { return ran; }));
}

TEST(Timers, ManualTimersTickInOrderAndStopWhenDropped) {
  ScopedManualTimers clock;
  std::vector<std::string> log;
  // A timer's callback returns true to be called again after the same interval and false to stop.
  // The returned handle owns the timer.
  auto a = timers().start(50ms, [&] {
    log.push_back("a" + std::to_string(clock.now().count()));
    return true;
  });
  int b_ticks = 0;
  auto b = timers().start(30ms, [&] {
    log.push_back("b" + std::to_string(clock.now().count()));
    // The count is 1 at 30 ms, so the timer goes on, and 2 at 60 ms, so it ends. No b90 may
    // appear.
    return ++b_ticks < 2;
  });
  clock.advance(100ms);
  // One advance steps through the due times in order, 30, 50, 60 and 100, and a tick due exactly
  // at the end of the advance still fires.
  EXPECT_EQ(log, (std::vector<std::string>{"b30", "a50", "b60", "a100"}));
  a.reset();
  log.clear();
  clock.advance(200ms);
  EXPECT_TRUE(log.empty());
  // Neither timer is left: b ended by returning false, a because its handle was reset.
  EXPECT_EQ(clock.active(), 0u);
}

TEST(Timers, TheClockFollowsTheInstalledTimers) {
  const auto before = clock().now();
  {
    // The local is not called clock here, since that name would hide the clock() function under
    // test.
    ScopedManualTimers manual;
    EXPECT_EQ(clock().now(), 0ns);
    manual.advance(250ms);
    EXPECT_EQ(clock().now(), 250ms);
    // A tick sees the time it is due at.
    std::chrono::nanoseconds seen{};
    // Started at 250 ms with a 100 ms interval, the timer is due at 350 ms. The callback must read
    // that time and not 1250 ms, where the one-second advance ends.
    auto t = timers().start(100ms, [&] {
      seen = clock().now();
      return false;
    });
    manual.advance(1s);
    EXPECT_EQ(seen, 350ms);
    EXPECT_EQ(clock().now(), 1250ms);
  }
  // Back on the steady clock, which does not go back.
  EXPECT_GE(clock().now(), before);
}

// A view that records what reached it.
struct View : QWidget {
  // Members are destroyed in reverse order, so the task goes before the results its callback
  // writes to. Keep the task declared last.
  std::vector<int> results;
  UiTask task;
};

TEST(UiTask, RuntimeResultIsAppliedOnTheUiThread) {
  orvo::test::qt_app();
  auto* view = new View;
  std::thread::id applied_on;
  view->task = spawn(
      view, []() -> asio::awaitable<int> { co_return 42; },
      [&](View& v, std::optional<int> r) {
        applied_on = std::this_thread::get_id();
        // The fallback of -1 makes a missing result show up as a wrong value in the comparison
        // instead of passing unnoticed.
        v.results.push_back(r.value_or(-1));
      });
  ASSERT_TRUE(spin_until([&] { return view->task.finished(); }));
  EXPECT_EQ(view->results, std::vector<int>{42});
  EXPECT_TRUE(applied_on == std::this_thread::get_id());
  delete view;
}

TEST(UiTask, ViewDestroyedWhileWaitingIsNeverTouched) {
  orvo::test::qt_app();
  // The runtime task waits until the view is gone, then answers.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  // The view is a bare heap object without a parent, so that the test can choose the exact moment
  // it dies.
  auto* view = new View;
  bool applied = false;
  // The handle outlives the view: only the QPointer protects it.
  UiTask task = spawn(
      view,
      [gate]() -> asio::awaitable<int> {
        while (!gate->load()) co_await runtime::sleep_for(1ms);
        co_return 7;
      },
      [&](View& v, std::optional<int>) {
        applied = true;
        v.results.push_back(1);
      });
  // The order matters: the view is deleted before the gate opens, so the result can only come back
  // when its target is already gone.
  delete view;
  gate->store(true);
  // The task counts as finished even though its result was thrown away. Waiting for that is what
  // gives the check below its meaning, as the reply has by then been dealt with.
  ASSERT_TRUE(spin_until([&] { return task.finished(); }));
  EXPECT_FALSE(applied);

  // The usual shape: the handle is a member and dies with the view, which
  // cancels the runtime task as well.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto* view2 = new View;
  view2->task = spawn(
      view2,
      [cancelled]() -> asio::awaitable<int> {
        // sleep_for returns false when it is cut short. Only that branch sets the flag, so a sleep
        // that ran its full ten seconds would not pass for a cancellation.
        const bool slept = co_await runtime::sleep_for(10s);
        if (!slept) cancelled->store(true);
        co_return 1;
      },
      [&](View&, std::optional<int>) { applied = true; });
  QCoreApplication::processEvents();
  delete view2;
  ASSERT_TRUE(spin_until([&] { return cancelled->load(); }));
  // There is no condition to wait for when something must not happen, so the loop gets twenty more
  // turns in which a stray callback could still run.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(applied);
}

TEST(UiTask, DatabaseStyleReplyAndDroppedSender) {
  orvo::test::qt_app();
  View view;
  auto [tx, rx] = runtime::oneshot<std::string>();
  // The outer optional says whether the callback ran, the inner one whether an answer came. An
  // engaged outer value with an empty inner one is the sender that died without sending.
  std::optional<std::optional<std::string>> got;
  view.task = await_reply(&view, std::move(rx), [&](View&, std::optional<std::string> v) { got = std::move(v); });
  // The reply is sent from another thread and the join completes before the loop is turned, so the
  // value is already waiting when the UI side first looks for it.
  std::thread worker([tx = std::move(tx)]() mutable { tx.send("row"); });
  worker.join();
  ASSERT_TRUE(spin_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, std::optional<std::string>("row"));

  // A job that died without answering: the view hears nullopt.
  got.reset();
  auto [tx2, rx2] = runtime::oneshot<std::string>();
  // The first task has finished, so the same member can take the next handle. In the next step the
  // sender is moved into a local that dies at once, which drops it unsent.
  view.task = await_reply(&view, std::move(rx2), [&](View&, std::optional<std::string> v) { got = std::move(v); });
  { auto drop = std::move(tx2); }
  ASSERT_TRUE(spin_until([&] { return got.has_value(); }));
  EXPECT_FALSE(got->has_value());

  // A dropped handle: the reply is ignored.
  got.reset();
  auto [tx3, rx3] = runtime::oneshot<std::string>();
  view.task = await_reply(&view, std::move(rx3), [&](View&, std::optional<std::string> v) { got = std::move(v); });
  // The cancel comes before the send, so the late value has no callback left to reach, although
  // the view itself is still alive.
  view.task.cancel();
  tx3.send("late");
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(got.has_value());
}

TEST(UiTask, EntityReplyArrivesInAnUpdateAndIsDroppedWithTheEntity) {
  orvo::test::qt_app();
  struct Model : Entity {
    std::vector<std::string> got;
    // The emitter is a member here, where Counter inherits from it. Subscribing and emitting work
    // the same way in both forms.
    EventEmitter<int> events;
  };
  auto model = std::make_shared<Model>();
  std::vector<int> heard;
  Subscription sub = model->events.subscribe([&](int e) { heard.push_back(e); });
  auto [tx, rx] = runtime::oneshot<std::string>();
  // 99 is a start value that no run of the callback can produce, so the later check for 0 also
  // proves that the callback ran.
  std::size_t heard_inside = 99;
  // The target is a weak handle to an entity instead of a widget. The callback runs as an update
  // of that entity, so what it emits is queued until the callback returns.
  UiTask task = await_reply(WeakHandle<Model>(model), std::move(rx), [&](Model& m, std::optional<std::string> v) {
    m.got.push_back(v.value_or("<none>"));
    m.events.emit(1);
    // Inside the update: the event waits for its end.
    heard_inside = heard.size();
  });
  task.detach();  // a detached task still delivers
  tx.send("answer");
  // The wait looks at the model's own data, because the task has been detached.
  ASSERT_TRUE(spin_until([&] { return !model->got.empty(); }));
  EXPECT_EQ(model->got, std::vector<std::string>{"answer"});
  EXPECT_EQ(heard_inside, 0u);
  EXPECT_EQ(heard, std::vector<int>{1});

  // The entity went while the work ran: nothing is applied.
  bool applied = false;
  auto [tx2, rx2] = runtime::oneshot<std::string>();
  UiTask task2 = await_reply(WeakHandle<Model>(model), std::move(rx2),
                             [&](Model&, std::optional<std::string>) { applied = true; });
  // The last owning handle goes before the answer is sent. The task still finishes, and the weak
  // handle keeps the callback from running.
  model.reset();
  tx2.send("late");
  ASSERT_TRUE(spin_until([&] { return task2.finished(); }));
  EXPECT_FALSE(applied);
}

TEST(Keystroke, ParsesTheKeymapSyntax) {
  struct Case {
    const char* text;
    bool ok;
    // Compared only for texts that parse, so the refused cases leave it blank.
    const char* canonical;
  };
  // The table covers "secondary" read as ctrl, modifiers put in the fixed order ctrl then shift,
  // and a key that is itself the separator ("ctrl--"). It also covers refusals: an unknown
  // modifier, a missing key, a capital letter, a function key out of range and an empty text.
  const Case cases[] = {
      {"secondary-shift-f", true, "ctrl-shift-f"},
      {"shift-ctrl-left", true, "ctrl-shift-left"},
      {"ctrl-shift-home", true, "ctrl-shift-home"},
      {"contextmenu", true, "contextmenu"},
      {"apps", true, "apps"},
      {"shift-apps", true, "shift-apps"},
      {"pageup", true, "pageup"},
      {"alt-enter", true, "alt-enter"},
      {"ctrl--", true, "ctrl--"},
      {"f12", true, "f12"},
      {"ctrl-,", true, "ctrl-,"},
      {"hyper-a", false, ""},
      {"ctrl-", false, ""},
      {"ctrl-A", false, ""},
      {"f25", false, ""},
      {"", false, ""},
  };
  for (auto& c : cases) {
    auto ks = Keystroke::parse(c.text);
    EXPECT_EQ(ks.has_value(), c.ok) << c.text;
    // Both conditions are needed: a text that parsed against expectation has no canonical form to
    // compare, and one that failed has no keystroke to read.
    if (ks && c.ok) {
      EXPECT_EQ(ks->text(), c.canonical) << c.text;
    }
  }
  orvo::test::qt_app();
  QKeyEvent e(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(Keystroke::from_event(e), *Keystroke::parse("shift-ctrl-left"));
  // With Shift held the event's text is a capital "F", yet it must equal the binding written with
  // a small f plus shift.
  QKeyEvent f(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, "F");
  EXPECT_EQ(Keystroke::from_event(f), *Keystroke::parse("secondary-shift-f"));
  // Qt reports Shift+Tab as its own key, Key_Backtab. It is turned back into tab with shift so
  // that a binding for "shift-tab" can match.
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(Keystroke::from_event(back).text(), "shift-tab");
  QKeyEvent menu(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
  EXPECT_EQ(Keystroke::from_event(menu).text(), "contextmenu");
  // Both names of the menu key match its press, and nothing else does.
  EXPECT_EQ(Keystroke::from_event(menu), *Keystroke::parse("apps"));
  // Equality is wider than the spelling here: the two names compare equal although text() keeps
  // each as it was written.
  EXPECT_EQ(*Keystroke::parse("apps"), *Keystroke::parse("contextmenu"));
  EXPECT_FALSE(*Keystroke::parse("shift-apps") == *Keystroke::parse("apps"));
  EXPECT_FALSE(Keystroke::from_event(menu) == *Keystroke::parse("a"));
}

// Builds a binding the test expects to be valid. A context of nullopt makes one that applies
// whatever the context stack holds, even an empty one.
KeyBinding binding(const char* ks, std::unique_ptr<Action> a, std::optional<std::string_view> ctx) {
  auto b = KeyBinding::make(ks, std::move(a), ctx);
  EXPECT_TRUE(b.has_value());
  return std::move(*b);
}

TEST(Keymap, DeepestContextWinsAndLaterBindingsWinTies) {
  Keymap km;
  std::vector<KeyBinding> bs;
  bs.push_back(binding("up", std::make_unique<Open>(), std::nullopt));
  bs.push_back(binding("up", std::make_unique<Up>(), "Workspace"));
  bs.push_back(binding("up", std::make_unique<Down>(), "Editor"));
  bs.push_back(binding("ctrl-o", std::make_unique<Open>(), "Workspace"));
  bs.push_back(binding("ctrl-o", std::make_unique<Up>(), "Workspace"));
  km.add_bindings(std::move(bs));
  auto up = *Keystroke::parse("up");
  // The stack is listed from the outermost context to the innermost. resolve returns a null
  // pointer when nothing matches, which is shown here as an empty name.
  auto name = [&](const std::vector<std::string>& stack, const Keystroke& k) -> std::string {
    auto* b = km.resolve(k, stack);
    return b ? std::string(b->action->name()) : "";
  };
  // All three "up" bindings match this stack. Editor is the deepest context, so Down wins over
  // Workspace's Up and the context-free Open.
  EXPECT_EQ(name({"Workspace", "Editor"}, up), "test::Down");
  // Order of the bindings does not matter for depth: the nested one wins.
  EXPECT_EQ(name({"Editor", "Workspace"}, up), "test::Up");
  EXPECT_EQ(name({"Workspace"}, up), "test::Up");
  EXPECT_EQ(name({}, up), "test::Open");
  // Both ctrl-o bindings sit at the same depth, so the one added later, Up, beats Open.
  EXPECT_EQ(name({"Workspace"}, *Keystroke::parse("ctrl-o")), "test::Up");
  EXPECT_EQ(name({"Editor"}, *Keystroke::parse("ctrl-o")), "");
  // A context name with a space in it is refused when the binding is made, so it never gets into a
  // keymap.
  EXPECT_FALSE(KeyBinding::make("up", std::make_unique<Up>(), "Bad Context").has_value());
}

TEST(Actions, RegistryBuildsByNameIgnoringTheArgument) {
  ActionRegistry reg;
  reg.add<Up>();
  reg.add<Down>();
  // Null, an empty object, an object with a field and a bare number must all build the same
  // action, as Up has nothing to read from them.
  for (auto arg : {nlohmann::json(nullptr), nlohmann::json::object(), nlohmann::json{{"x", 1}}, nlohmann::json(3)}) {
    auto a = reg.build("test::Up", arg);
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE((*a)->equals(Up{}));
    EXPECT_FALSE((*a)->equals(Down{}));
    EXPECT_TRUE((*a)->clone()->equals(**a));
  }
  EXPECT_FALSE(reg.build("test::Nope").has_value());

  // An action with data may refuse to be built from JSON.
  struct Indexed final : Action {
    std::size_t n = 0;
    std::type_index type() const override { return typeid(Indexed); }
    std::unique_ptr<Action> clone() const override { return std::make_unique<Indexed>(*this); }
    // The type has to be compared first. Only when it matches is the static_cast to Indexed valid,
    // and the && keeps the cast from being reached otherwise.
    bool equals(const Action& o) const override {
      return o.type() == type() && static_cast<const Indexed&>(o).n == n;
    }
    std::string_view name() const override { return "Indexed"; }
    static Result<std::unique_ptr<Action>> build(const nlohmann::json&) {
      return fail("Indexed cannot be built from JSON");
    }
  };
  // The entry is filled by position: name, type and builder, with the remaining fields left empty.
  // The builder's error must come out of reg.build with its text unchanged.
  reg.add(ActionEntry{"Indexed", typeid(Indexed), &Indexed::build, std::nullopt, {}, std::nullopt, std::nullopt});
  auto refused = reg.build("Indexed", 3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().full(), "Indexed cannot be built from JSON");
}

// A window: Workspace > Panel > Field (focused), each with listeners.
struct Tree {
  // The window has to be declared first, because the initialisers of the panel and the field take
  // it, directly or through the panel, as parent. That parent link also makes Qt delete them with
  // the window.
  QWidget window;
  QWidget* panel = new QWidget(&window);
  QWidget* field = new QWidget(panel);
  std::vector<std::string> log;
  Tree() {
    // The panel gets no context of its own, so a key in the field is resolved against Workspace
    // and then Field. The panel can still listen for actions on their way up.
    set_key_context(&window, "Workspace");
    set_key_context(field, "Field");
    field->setFocusPolicy(Qt::StrongFocus);
    window.resize(200, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
  }
};

TEST(KeyDispatch, NestedContextBeatsOuterAndActionsBubble) {
  orvo::test::qt_app();
  install_key_dispatch();
  auto& km = Keymap::global();
  // The global keymap is shared by the whole process. It is cleared here as well as at the end,
  // since a failed ASSERT in an earlier test returns before its closing clear.
  km.clear();
  std::vector<KeyBinding> bs;
  bs.push_back(binding("up", std::make_unique<Up>(), "Workspace"));
  bs.push_back(binding("up", std::make_unique<Down>(), "Field"));
  bs.push_back(binding("ctrl-o", std::make_unique<Open>(), "Workspace"));
  km.add_bindings(std::move(bs));

  Tree t;
  // Focus may arrive only after some events have been processed, and the key clicks below depend
  // on it, so the test stops here if it does not.
  ASSERT_TRUE(spin_until([&] { return QApplication::focusWidget() == t.field; }));
  on_action<Up>(&t.window, [&] { t.log.push_back("window up"); });
  on_action<Down>(t.field, [&] { t.log.push_back("field down"); });
  // A listener consumes the action unless it calls propagate. Without that call the log would stop
  // at "panel open" and the window would hear nothing.
  on_action<Open>(t.panel, std::function<void(const Open&, ActionContext&)>([&](const Open&, ActionContext& cx) {
    t.log.push_back("panel open");
    cx.propagate();
  }));
  on_action<Open>(&t.window, [&] { t.log.push_back("window open"); });

  QTest::keyClick(t.field, Qt::Key_Up);
  QTest::keyClick(t.field, Qt::Key_O, Qt::ControlModifier);
  // Up resolves to Down through the Field context, so "window up" is absent. Ctrl+O has a binding
  // only in Workspace and climbs from the field through the panel to the window.
  EXPECT_EQ(t.log, (std::vector<std::string>{"field down", "panel open", "window open"}));

  // Without the nested context, the outer binding applies.
  set_key_context(t.field, "");
  t.log.clear();
  QTest::keyClick(t.field, Qt::Key_Up);
  EXPECT_EQ(t.log, (std::vector<std::string>{"window up"}));
  km.clear();
}

// A plain widget made a button: the handler runs for a left click and for
// the activate action, which stops there; the click goes on to the widget.
TEST(Button, OneHandlerForClickAndActivationStoppingTheAction) {
  orvo::test::qt_app();
  struct Pressable : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent* e) override {
      ++presses;
      e->accept();
    }
  };
  QWidget window;
  auto* button = new Pressable;
  button->setParent(&window);
  button->setGeometry(10, 10, 40, 20);
  window.resize(100, 60);
  window.show();
  std::vector<std::string> log;
  // This listener must stay silent. Were the button to let the activation through, "window" would
  // turn up in the log.
  on_action<Open>(&window, [&] { log.push_back("window"); });
  auto state = std::make_shared<int>(0);
  // After the reset below, the handler's copy is the only owner of the counter, so this weak
  // pointer shows exactly when the handler is destroyed.
  std::weak_ptr<int> watch = state;
  bind_button<Open>(button, [state, &log](const ButtonPress& p) {
    ++*state;
    log.push_back(p.from_keyboard ? "key" : fmt::format("click {},{}", p.position.x(), p.bounds.width()));
  });
  state.reset();
  EXPECT_EQ(key_context(button), "Button");

  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 6));
  QTest::mouseClick(button, Qt::RightButton, {}, QPoint(5, 6));
  // The left and the right press both reach the widget's own mousePressEvent, but only the left
  // one ran the handler, as the log below shows.
  EXPECT_EQ(button->presses, 2);  // the click is not stopped
  // An action sent directly, with no key event at all, is still reported as from_keyboard and
  // logged as "key".
  EXPECT_TRUE(dispatch_action(button, Open{}));
  // In "click 5,40" the 5 is the x of the click within the button and the 40 is the button's
  // width.
  EXPECT_EQ(log, (std::vector<std::string>{"click 5,40", "key"}));
  // The cell lives with the button.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(*watch.lock(), 2);
  delete button;
  EXPECT_TRUE(watch.expired());
}

// A focused button's own keys: Return, Enter and Space press it ahead of an
// enclosing context's binding for them; a modified key, a repeat and a
// plain widget go to the keymap as before.
TEST(Button, ReturnEnterAndSpacePressTheFocusedButtonBeforeTheKeymap) {
  orvo::test::qt_app();
  // The keymap is local and handed to dispatch_key with the target widget, so this test needs
  // neither the global keymap nor a shown window or real focus.
  Keymap km;
  std::vector<KeyBinding> bs;
  bs.push_back(binding("enter", std::make_unique<Open>(), "Outer"));
  bs.push_back(binding("space", std::make_unique<Open>(), "Outer"));
  bs.push_back(binding("shift-enter", std::make_unique<Open>(), "Outer"));
  km.add_bindings(std::move(bs));
  QWidget window;
  set_key_context(&window, "Outer");
  int opened = 0;
  on_action<Open>(&window, [&] { ++opened; });
  auto* button = new QWidget(&window);
  auto* plain = new QWidget(&window);
  int presses = 0;
  // The button is bound to Down, for which the keymap has no key. Any press counted here must
  // therefore come from the button's own activation keys.
  bind_button<Down>(button, [&](const ButtonPress& p) {
    EXPECT_TRUE(p.from_keyboard);
    ++presses;
  });
  EXPECT_TRUE(has_activation_keys(button));
  EXPECT_FALSE(has_activation_keys(plain));
  auto press = [&](QWidget* on, Qt::Key key, Qt::KeyboardModifiers mods = {}, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, key, mods, QString(), repeat);
    return dispatch_key(on, e, km);
  };
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) EXPECT_TRUE(press(button, key));
  // Qt marks the numeric pad's Enter with KeypadModifier. It does not count as a modified key, so
  // this is the fourth press.
  EXPECT_TRUE(press(button, Qt::Key_Enter, Qt::KeypadModifier));
  EXPECT_EQ(presses, 4);
  EXPECT_EQ(opened, 0);
  // The held key is reported as handled, which keeps it from falling through to Outer's enter
  // binding and opening something.
  EXPECT_TRUE(press(button, Qt::Key_Return, {}, true));  // swallowed, not pressed again
  EXPECT_EQ(presses, 4);
  EXPECT_TRUE(press(button, Qt::Key_Return, Qt::ShiftModifier));
  EXPECT_TRUE(press(plain, Qt::Key_Space));
  // One came from Shift+Return, which the button leaves to the keymap, and one from Space on the
  // plain widget.
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(presses, 4);
}

TEST(ListState, ScrollTopIsAnItemAndAnOffset) {
  ListState s(100000, 20);
  // The layout sets the 200 px viewport height, on which the lower scroll limit below depends.
  s.layout(QSizeF(300, 200));
  EXPECT_FLOAT_EQ(s.content_height(), 2000000);
  EXPECT_TRUE(s.scroll_by(1234));
  // 1234 px is 61 whole rows of 20 px, which is 1220, plus 14 px into row 61.
  EXPECT_EQ(s.scroll_top(), (ListScrollTop{61, 14}));
  EXPECT_EQ(*s.item_at_y(1234), 61u);
  // Clamped at both ends.
  EXPECT_FALSE(s.scroll_by(-1e9f) && s.scroll_offset() != 0);
  EXPECT_EQ(s.scroll_offset(), 0);
  s.scroll_by(1e12f);
  EXPECT_FLOAT_EQ(s.scroll_offset(), 2000000 - 200);
  // The return value says whether the position changed. At the bottom limit, 1999800, a further 5
  // px changes nothing.
  EXPECT_FALSE(s.scroll_by(5));

  // A measured row moves everything below it.
  ListState m(10, 20);
  // Row 2 starts at 40 and now takes 100 px, so row 3 starts at 140. A row owns its first pixel
  // but not the one after its last: 139 is row 2 and 140 is row 3.
  m.set_item_height(2, 100);
  EXPECT_FLOAT_EQ(m.item_top(3), 140);
  EXPECT_EQ(*m.item_at_y(139), 2u);
  EXPECT_EQ(*m.item_at_y(140), 3u);

  // Rows inserted above the top keep the same rows in view.
  ListState sp(100, 20);
  sp.layout(QSizeF(100, 100));
  sp.set_scroll_top({50, 5});
  // The arguments are the position, the rows removed and the rows inserted. Three new rows at 10
  // push the top row from 50 to 53, and the 5 px offset within it is kept.
  sp.splice(10, 0, 3);
  EXPECT_EQ(sp.scroll_top(), (ListScrollTop{53, 5}));
  // Of the 103 rows, 100 are replaced by 2, which leaves 5 rows of 20 px. That just fills the 100
  // px viewport, so the top is the only position left.
  sp.splice(0, 100, 2);  // the top row itself is gone
  EXPECT_EQ(sp.scroll_top().item_ix, 0u);

  auto [first, last] = s.layout(QSizeF(300, 200));
  s.set_scroll_offset(30);
  // The visible range is a result of layout, so it has to be run again after the scroll offset
  // changes. The end index is exclusive.
  std::tie(first, last) = s.layout(QSizeF(300, 200));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 12u);  // rows 1..11: 10 px of row 1, 10 whole rows, 10 px of row 11
  // Bounds are relative to the viewport: row 1 starts at 20 in the content and the offset is 30,
  // hence -10.
  EXPECT_EQ(*s.bounds_for_item(1), QRectF(0, -10, 300, 20));
  EXPECT_FALSE(s.bounds_for_item(12).has_value());
}

TEST(ListView, PaintsOnlyVisibleRowsAndScrollsWithTheWheel) {
  orvo::test::qt_app();
  auto state = std::make_shared<ListState>(100000, 20);
  ListView view(state);
  view.resize(300, 200);
  std::vector<std::size_t> painted;
  view.set_row_painter([&](QPainter& p, std::size_t ix, const QRectF& r) {
    painted.push_back(ix);
    p.drawText(r, QString::number(ix));
  });
  std::optional<std::size_t> pressed;
  view.set_row_pressed([&](std::size_t ix, QMouseEvent*) { pressed = ix; });
  // grab paints the widget at once without showing it, so the painted rows can be read straight
  // after it.
  view.grab();
  EXPECT_EQ(painted.size(), 10u);
  EXPECT_EQ(painted.front(), 0u);

  QWheelEvent down(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&view, &down);
  EXPECT_TRUE(down.isAccepted());
  // One wheel notch, an angle delta of 120, moves the list by 60 px, which is three rows of 20 px.
  // The next paint therefore starts at row 3.
  EXPECT_FLOAT_EQ(state->scroll_offset(), 60);
  painted.clear();
  view.grab();
  EXPECT_EQ(painted.front(), 3u);
  EXPECT_EQ(painted.size(), 10u);

  // A press at 45 in the view lies at 105 in the content once the 60 px scroll is added, which is
  // row 5.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, 45));
  EXPECT_EQ(pressed, std::optional<std::size_t>(5));

  // At the top, wheeling up passes the event on.
  state->set_scroll_offset(0);
  QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&view, &up);
  // An event left unaccepted is one Qt can offer to the parent widget, so a list that cannot move
  // does not swallow the wheel.
  EXPECT_FALSE(up.isAccepted());
}

TEST(OverlayHost, ToastsExpirePopupsCloseOnOutsidePressPanelsDock) {
  orvo::test::qt_app();
  // Installed before any toast is shown, so that the toasts' expiry timers run on the manual clock
  // and the test need not wait for real seconds.
  ScopedManualTimers clock;
  QWidget window;
  window.resize(400, 300);
  auto* content = new QWidget(&window);
  content->setGeometry(0, 0, 400, 300);
  window.show();
  auto* host = OverlayHost::of(content);
  // Any widget of a window leads to the same host, so there is one host for the whole window.
  EXPECT_EQ(host, OverlayHost::of(&window));

  auto* t1 = new QLabel("one");
  auto* t2 = new QLabel("two");
  auto id1 = host->show_toast(t1, 3000ms);
  host->show_toast(t2, 5000ms);
  EXPECT_LT(t1->geometry().bottom(), t2->geometry().top()) << "the newest toast sits lowest";
  // QRect's bottom() is the last row inside the rectangle, one less than top plus height, hence
  // the extra 1.
  EXPECT_EQ(t2->geometry().bottom(), 300 - 1 - OverlayHost::kMargin);
  clock.advance(3000ms);
  EXPECT_FALSE(host->is_open(id1));
  EXPECT_EQ(host->count(OverlayHost::Kind::Toast), 1u);
  // The second toast was shown at the same moment with 5000 ms, of which 3000 have passed, so it
  // goes after 2000 more.
  clock.advance(2000ms);
  EXPECT_EQ(host->count(OverlayHost::Kind::Toast), 0u);

  auto* popup = new QLabel("menu");
  popup->setObjectName("popup");
  bool dismissed = false;
  // The point is only 10 px from the right and bottom edges of the 400 by 300 window, so the host
  // must move the popup back for it to fit.
  host->show_popup(popup, QPoint(390, 290), [&] { dismissed = true; });
  EXPECT_LE(popup->geometry().right(), 399) << "kept inside the window";
  QTest::mouseClick(popup, Qt::LeftButton);
  EXPECT_FALSE(dismissed);
  QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(host->count(OverlayHost::Kind::Popup), 0u);

  auto* panel = new QWidget;
  host->show_panel(panel, Qt::RightEdge, 120);
  EXPECT_EQ(panel->geometry(), QRect(280, 0, 120, 300));
  window.resize(500, 300);
  // The panel keeps its width and follows the right edge: 400 - 120 = 280 before the resize, 500 -
  // 120 = 380 after it.
  EXPECT_EQ(panel->geometry(), QRect(380, 0, 120, 300));
}

// A window with a control behind and a layer of three fields over it, under
// the "Workspace" context whose Up and Ctrl+O the window listens for.
struct Layered {
  QWidget window;
  QWidget* behind = new QWidget(&window);
  QWidget* layer = new QWidget(&window);
  std::vector<QWidget*> fields;
  std::vector<std::string> log;
  // let_out lists the types of the actions that may pass from the layer to the window's listeners
  // while the layer holds the keyboard.
  explicit Layered(std::vector<std::type_index> let_out) {
    set_key_context(&window, "Workspace");
    behind->setObjectName("behind");
    behind->setFocusPolicy(Qt::StrongFocus);
    behind->setGeometry(0, 0, 20, 20);
    layer->setGeometry(30, 0, 150, 40);
    for (int i = 0; i < 3; ++i) {
      auto* f = new QWidget(layer);
      f->setObjectName(QString("field-%1").arg(i));
      f->setFocusPolicy(Qt::StrongFocus);
      f->setGeometry(i * 40, 0, 30, 20);
      fields.push_back(f);
    }
    on_action<Up>(&window, [this] { log.push_back("up"); });
    on_action<Open>(&window, [this] { log.push_back("open"); });
    // The layer stays hidden until the control behind has the focus. Shown earlier, it could take
    // the focus first, and its closing would have no earlier control to return to.
    layer->hide();
    window.resize(200, 60);
    window.show();
    QApplication::setActiveWindow(&window);
    behind->setFocus();
    // An ASSERT returns from the function it stands in, which a constructor does not allow, so an
    // EXPECT is used.
    EXPECT_TRUE(spin_until([&] { return QApplication::focusWidget() == behind; }));
    hold_keyboard(layer, std::move(let_out));
    layer->show();
  }
  QWidget* focus() const { return QApplication::focusWidget(); }
  // Sends Tab, or Shift+Tab when going back, to whatever has the focus now and returns the object
  // name of what has it afterwards.
  std::string tab(bool back = false) {
    QTest::keyClick(focus(), Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    return focus() ? focus()->objectName().toStdString() : "nothing";
  }
};

TEST(KeyboardHold, TabGoesRoundTheLayerKeysStopAtItAndTheFocusComesBack) {
  orvo::test::qt_app();
  install_key_dispatch();
  auto& km = Keymap::global();
  km.clear();
  std::vector<KeyBinding> bs;
  bs.push_back(binding("up", std::make_unique<Up>(), "Workspace"));
  bs.push_back(binding("ctrl-o", std::make_unique<Open>(), "Workspace"));
  // Escape is bound to Open, an action the layer lets out, so an Escape that reaches the layer can
  // be seen as one more "open" in the log.
  bs.push_back(binding("escape", std::make_unique<Open>(), "Workspace"));
  km.add_bindings(std::move(bs));

  Layered t({typeid(Open)});
  // Shown, it takes the keyboard in.
  ASSERT_TRUE(spin_until([&] { return t.focus() == t.fields[0]; }));
  EXPECT_EQ(keyboard_holder(&t.window), t.layer);
  std::vector<std::string> round;
  for (int i = 0; i < 4; ++i) round.push_back(t.tab());
  // Starting from field-0, the third Tab wraps to it again and never reaches the control behind.
  // The three steps back that follow end on field-1, which is the field the later checks expect.
  EXPECT_EQ(round, (std::vector<std::string>{"field-1", "field-2", "field-0", "field-1"}));
  round.clear();
  for (int i = 0; i < 3; ++i) round.push_back(t.tab(true));
  EXPECT_EQ(round, (std::vector<std::string>{"field-0", "field-2", "field-1"}));

  // Only what the layer lets out reaches the window's listeners.
  QTest::keyClick(t.focus(), Qt::Key_Up);
  QTest::keyClick(t.focus(), Qt::Key_O, Qt::ControlModifier);
  // Both keys have a Workspace binding, but Up is not among the types let out, so it ends at the
  // layer.
  EXPECT_EQ(t.log, std::vector<std::string>{"open"});

  // The control behind taking the focus gives it back; a key sent to it
  // meanwhile is dropped, but for Escape, which goes to the layer.
  t.behind->setFocus();
  QTest::keyClick(t.behind, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(t.focus(), t.fields[1]);
  EXPECT_EQ(t.log, std::vector<std::string>{"open"});
  t.behind->setFocus();
  QTest::keyClick(t.behind, Qt::Key_Escape);
  EXPECT_EQ(t.focus(), t.fields[1]);
  EXPECT_EQ(t.log, (std::vector<std::string>{"open", "open"}));
  t.behind->setFocus();
  // No key is sent this time, so the focus comes back only when the event loop runs, and the test
  // has to wait for it.
  ASSERT_TRUE(spin_until([&] { return t.focus() == t.fields[1]; }));

  // Hidden, it gives the focus back to the control behind.
  t.layer->hide();
  // The focus is back as soon as hide returns, with no turn of the event loop.
  EXPECT_EQ(t.focus(), t.behind);
  EXPECT_EQ(keyboard_holder(&t.window), nullptr);
  QTest::keyClick(t.behind, Qt::Key_Up);
  EXPECT_EQ(t.log, (std::vector<std::string>{"open", "open", "up"}));
  km.clear();
}

TEST(KeyboardHold, AClosingThatHandsTheFocusOnKeepsIt) {
  orvo::test::qt_app();
  Layered t({});
  ASSERT_TRUE(spin_until([&] { return t.focus() == t.fields[0]; }));
  auto* elsewhere = new QWidget(&t.window);
  elsewhere->setFocusPolicy(Qt::StrongFocus);
  elsewhere->setGeometry(0, 30, 20, 20);
  elsewhere->show();
  // The layer is hidden straight after this, without processing events in between. A turn of the
  // loop while the layer is still up would let it pull the focus back.
  elsewhere->setFocus();
  t.layer->hide();
  EXPECT_EQ(t.focus(), elsewhere);
}

// A popup's rows by Up, Down, Home and End (wrapping), the focused row by
// Return; Escape closes it and the focus returns to its opener.
TEST(OverlayHost, PopupRowsByKeys) {
  orvo::test::qt_app();
  install_key_dispatch();
  QWidget window;
  window.resize(300, 200);
  auto* opener = new QWidget(&window);
  opener->setFocusPolicy(Qt::StrongFocus);
  opener->setGeometry(0, 0, 20, 20);
  window.show();
  QApplication::setActiveWindow(&window);
  opener->setFocus();
  ASSERT_TRUE(spin_until([&] { return QApplication::focusWidget() == opener; }));
  auto* popup = new QWidget;
  std::vector<std::string> chosen;
  for (int i = 0; i < 3; ++i) {
    auto* row = new QWidget(popup);
    row->setObjectName(QString("row-%1").arg(i));
    row->setFocusPolicy(Qt::TabFocus);
    row->setGeometry(0, i * 20, 80, 20);
    // The index is captured by value because the handler outlives the loop iteration, while the
    // list of choices is shared by reference.
    bind_button<Open>(row, [&chosen, i](const ButtonPress&) { chosen.push_back("row " + std::to_string(i)); });
  }
  popup->resize(80, 60);
  bool dismissed = false;
  auto* host = OverlayHost::of(&window);
  host->show_popup(popup, QPoint(40, 40), [&] { dismissed = true; });
  auto at = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : ""; };
  // The popup itself takes the focus first, not its first row. That is why the first Down lands on
  // row-0.
  ASSERT_TRUE(spin_until([&] { return QApplication::focusWidget() == popup; }));
  std::vector<std::string> seen;
  for (Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Home}) {
    QTest::keyClick(QApplication::focusWidget(), k);
    seen.push_back(at());
  }
  // The fourth Down wraps from row-2 to row-0 and Up wraps back to row-2. End then stays there,
  // and Home goes to row-0.
  EXPECT_EQ(seen, (std::vector<std::string>{"row-0", "row-1", "row-2", "row-0", "row-2", "row-2", "row-0"}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(chosen, std::vector<std::string>{"row 1"});
  // A row focused from the keyboard draws the ring.
  EXPECT_TRUE(shows_focus_ring(QApplication::focusWidget()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(host->count(OverlayHost::Kind::Popup), 0u);
  EXPECT_EQ(QApplication::focusWidget(), opener);
}

// The ring is drawn over a bound button while the keyboard's focus is on it,
// not for a pointer's focus, nor over a button that draws its own.
TEST(FocusRing, DrawnForTheKeyboardsFocusOnly) {
  orvo::test::qt_app();
  QWidget window;
  window.resize(120, 40);
  struct Flat : QWidget {
    // The whole widget is painted white, so a pixel of any other colour must come from the ring.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
  };
  auto* b = new Flat;
  b->setParent(&window);
  b->setGeometry(10, 10, 40, 20);
  b->setFocusPolicy(Qt::StrongFocus);
  bind_button<Open>(b, [](const ButtonPress&) {});
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(spin_until([&] { return window.isActiveWindow(); }));
  b->clearFocus();
  // The unfocused look is the reference image. Each later state in which no ring is expected must
  // match it pixel for pixel.
  const QImage rest = b->grab().toImage();
  b->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spin_until([&] { return b->hasFocus(); }));
  EXPECT_FALSE(shows_focus_ring(b));
  EXPECT_EQ(b->grab().toImage(), rest);
  // The focus is given up first, because setting it on a widget that already has it would not
  // bring a new focus event with the Tab reason.
  b->clearFocus();
  b->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(shows_focus_ring(b));
  const QImage ringed = b->grab().toImage();
  EXPECT_NE(ringed, rest);
  // The ring sits inside the edge, the middle keeps the widget's own paint.
  EXPECT_NE(ringed.pixelColor(1, 10), QColor(Qt::white));
  EXPECT_EQ(ringed.pixelColor(20, 10), QColor(Qt::white));
  // The button keeps its keyboard focus here; only the drawing of the ring is turned off, so the
  // image equals the unfocused one again.
  set_paints_own_focus(b);
  EXPECT_FALSE(shows_focus_ring(b));
  EXPECT_EQ(b->grab().toImage(), rest);
}

// The save mode is Qt's own dialog, opened without a nested loop: it starts
// in the folder with the name proposed and answers one path, or nothing.
TEST(PathPicker, SaveModeAnswersOnePathOrNothing) {
  orvo::test::qt_app();
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::filesystem::path dir = temp.path().toStdString();
  // The unnamed stream is closed at the end of this statement, so the file with its content is on
  // disk before a dialog opens.
  std::ofstream(dir / "old.csv") << "old";
  // The pick call returns only the pending reply, so the dialog is found among the top-level
  // widgets by its object name. The visibility test passes over a closed dialog that still exists.
  auto open_dialog = [&](const std::string& name) {
    auto reply = pick_save_path(nullptr, dir, name);
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "save-path-picker" && w->isVisible()) dialog = qobject_cast<QFileDialog*>(w);
    }
    return std::make_pair(std::move(reply), dialog);
  };
  struct Case {
    const char* name;
    bool accept;
    std::optional<std::filesystem::path> answer;
  };
  const Case cases[] = {
      {"orvo-migration-7.csv", true, dir / "orvo-migration-7.csv"},
      {"old.csv", true, dir / "old.csv"},  // no question before replacing
      {"orvo-migration-7.csv", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [reply, dialog] = open_dialog(c.name);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), dir.string());
    // This is an ASSERT because the next check reads the first element, which an empty list does
    // not have.
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(dialog->selectedFiles().front().toStdString(), (dir / c.name).string());
    std::optional<std::filesystem::path> got;
    // A cancelled dialog answers nullopt, which is also what got holds before any answer. The
    // separate flag tells the two apart.
    bool answered = false;
    reply.on_ready([&](std::optional<std::filesystem::path> v) {
      answered = true;
      got = std::move(v);
    });
    if (c.accept) {
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog keeps its override protected
    } else {
      dialog->reject();
    }
    // The answer may be delivered through the event loop, so pending events are processed before
    // it is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(answered);
    EXPECT_EQ(got, c.answer);
  }
}

}  // namespace
}  // namespace orvo::ui
