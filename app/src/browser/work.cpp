#include "browser/work.h"

namespace orvo::browser {

Work::Work(Browser& browser)
    : browser(browser.shared_from_this()),
      ns(browser.objects_namespace()),
      namespace_id(browser.namespace_id),
      host(browser) {}

}  // namespace orvo::browser
