#pragma once
// Work that ends after the call that started it (a job's answer, a timer, a
// subscription) reaches its browser again only while the browser lives, and
// then only through the parts it changes: `Parts` is made anew from the
// browser at each return, as the parts' own handles are (Navigator, the
// preview's Pane), so it always sees the browser as it is then. Use it where
// the browser is complete (browser/browser.h); UI thread only.

#include <optional>
#include <utility>

#include "framework/entity.h"
#include "framework/task.h"
#include "runtime/oneshot.h"

namespace orvo::browser {

class Browser;

template <class Parts>
class WeakParts {
 public:
  explicit WeakParts(ui::WeakHandle<Browser> browser) : browser_(std::move(browser)) {}

  // Runs `f(parts)` inside an update; false once the browser is gone.
  template <class F>
  bool update(F&& f) const {
    return browser_.update([&](Browser& browser) { std::forward<F>(f)(Parts(browser)); });
  }

  // `apply(parts, value)` inside an update when `reply` answers, as
  // ui::await_reply does for an entity.
  template <class T, class Apply>
  ui::UiTask await(runtime::Receiver<T> reply, Apply apply) const {
    return ui::await_reply(browser_, std::move(reply),
                           [apply = std::move(apply)](Browser& browser, std::optional<T> value) mutable {
                             apply(Parts(browser), std::move(value));
                           });
  }

  // `make()`'s awaitable on the core runtime, its result applied as
  // ui::spawn applies it to the browser's object, inside an update.
  template <class Make, class Apply>
  ui::UiTask spawn(Make make, Apply apply) const {
    auto strong = browser_.upgrade();
    if (!strong) return ui::UiTask();
    return ui::spawn(strong.get(), std::move(make), [apply = std::move(apply)](Browser& browser, auto value) mutable {
      ui::UpdateScope scope;
      apply(Parts(browser), std::move(value));
    });
  }

  // For callees that still take the browser's own handle.
  const ui::WeakHandle<Browser>& browser() const { return browser_; }

 private:
  ui::WeakHandle<Browser> browser_;
};

}  // namespace orvo::browser
