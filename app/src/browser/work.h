#pragma once
// What work that starts in the browser and ends later (after a prompt, a
// picker, or a job on the core runtime) holds of it: the way back, which
// drops the answer once the browser is gone, the door to its bucket with
// the namespace's id, and the host for what it shows at once. The answer
// comes back through `back<Parts>()` (browser/weak_parts.h) and reaches
// only the parts it changes.

#include <cstdint>
#include <optional>

#include "browser/browser.h"
#include "browser/weak_parts.h"
#include "framework/entity.h"
#include "objects/namespace.h"

namespace orvo::browser {

struct Work {
  explicit Work(Browser& browser);
  // The browser's objects namespace; its database, and the id below, once
  // the index is attached.
  objects::Namespace ns;
  std::optional<std::int64_t> namespace_id;
  BrowserHost& host;

  bool indexed() const { return ns.db && namespace_id; }

  // The way back to the parts an answer changes, made anew at its return.
  template <class Parts>
  WeakParts<Parts> back() const {
    return WeakParts<Parts>(browser_);
  }

 private:
  ui::WeakHandle<Browser> browser_;
};

}  // namespace orvo::browser
