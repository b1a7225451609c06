/*
 * Passes a call to the inner dispatcher, then builds one audit row from the arguments and the
 * outcome before handing the outcome back. Paths come from the arguments, while the byte count and
 * trash come from the data of a successful result, so a failed call is recorded with zero bytes
 * and an empty trash list. An error is cleaned in place first, so the row and the answer carry the
 * same one.
 */
#include "dispatch/audited.h"

#include <boost/asio/this_coro.hpp>

#include "audit/audit.h"
#include "tools/audit_row.h"

namespace orvo::tools {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;

}  // namespace

asio::awaitable<ToolOutcome> AuditedDispatcher::dispatch(std::string name, Json arguments) {
  // Must come before the arguments are moved into the inner dispatcher.
  std::vector<std::string> paths = audit::paths_from_arguments(arguments);
  auto running = inner_->dispatch(name, std::move(arguments));
  ToolOutcome outcome = co_await std::move(running);
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  // An abandoned call writes no row; its answer is not sent either.
  if (state.cancelled() != asio::cancellation_type::none) co_return outcome;
  Json trash = Json::array();
  std::uint64_t bytes = 0;
  if (outcome) {
    const Json& data = outcome->data;
    if (data.is_object()) {
      if (auto b = data.find("bytes"); b != data.end() && b->is_number_integer()) {
        if (b->is_number_unsigned()) {
          bytes = b->get<std::uint64_t>();
        } else if (b->get<std::int64_t>() >= 0) {
          // A negative count never gets here and leaves bytes at 0.
          bytes = static_cast<std::uint64_t>(b->get<std::int64_t>());
        }
      }
      if (auto t = data.find("trash"); t != data.end()) trash = *t;
    }
  } else {
    outcome.error() = errors::sanitize_error(std::move(outcome.error()), *context_->fs, errors::mounts_of(paths));
  }
  spawn_audit_row(*context_, std::move(name), std::move(paths), outcome ? nullptr : &outcome.error(), std::move(trash),
            bytes);
  co_return outcome;
}

}  // namespace orvo::tools
