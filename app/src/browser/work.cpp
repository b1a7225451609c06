/*
 * Fills a Work from a live browser, which a shared_ptr must already own.
 */
#include "browser/work.h"

namespace orvo::browser {

Work::Work(Browser& browser)
    : ns(browser.objects_namespace()),
      namespace_id(browser.namespace_id),
      host(browser),
      browser_(browser.shared_from_this()) {}

}  // namespace orvo::browser
