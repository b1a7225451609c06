/*
 * Connects a browser to its metadata index: a coroutine gathers the database and namespace into
 * one value, and the completion callback writes both to the browser.
 */
#include <optional>
#include <utility>

#include "browser/data.h"
#include "db/open.h"
#include "objects/uploads.h"
#include "runtime/runtime.h"
#include "store/index_jobs.h"

namespace orvo::browser::data {

namespace {
struct Attached {
  std::optional<db::Database> database;
  // Starts as a failure, so a result without a database never reads as a namespace.
  Result<std::int64_t> ns = fail(db::kWriterStopped);
};
}  // namespace

void attach_index(ui::WeakHandle<Browser> browser, std::string storage_identity) {
  auto strong = browser.upgrade();
  if (!strong) return;
  // The client is copied here, so the coroutine never touches the browser while it waits.
  auto make = [key = std::move(storage_identity),
               client = strong->objects_namespace().client]() -> boost::asio::awaitable<Attached> {
    Attached out;
    out.database = co_await db::wait_ready();
    if (!out.database) co_return out;
    // Uploads a killed run left on this connection, aborted in the
    // background: failures are logged and tried again next time.
    runtime::spawn([ns = objects::Namespace{client, key, {}, *out.database}]() {
      return objects::abort_abandoned_uploads(ns);
    }).detach();
    auto reply = db_jobs::namespace_id(*out.database, key);
    out.ns = co_await reply.result();
    co_return out;
  };
  ui::spawn(strong.get(), std::move(make), [](Browser& b, std::optional<Attached> got) {
    if (!got || !got->database) return;
    ui::update(b, [&](Browser& x) {
      // On failure neither database nor namespace_id is written.
      if (!got->ns) {
        x.status.text = shared_text(std::string(kIndexUnavailable) + got->ns.error().full());
        x.notify();
        return;
      }
      // Both are set before load_listing, so the new load starts with them in place.
      x.database = got->database;
      x.namespace_id = *got->ns;
      ui::update(*x.indexer, [&](indexing::Indexer& i) { i.attach(*got->database, *got->ns); });
      load_listing(x);
    });
  }).detach();
}

}  // namespace orvo::browser::data
