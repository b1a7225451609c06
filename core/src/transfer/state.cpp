#include "transfer/state.h"

namespace orvo::transfer {

TransferOutcome TransferState::outcome() const { return outcome_.get(); }

void TransferState::set_outcome(TransferOutcome outcome) { outcome_.set(std::move(outcome)); }

std::string TransferState::current_item() const { return current_item_.get(); }

void TransferState::set_current_item(std::string text) { current_item_.set(std::move(text)); }

boost::asio::awaitable<void> run_limited(std::shared_ptr<TransferState> state,
                                         std::shared_ptr<runtime::Semaphore> limit, JobBody body) {
  auto acquire = limit->acquire();
  runtime::Semaphore::Permit permit = co_await std::move(acquire);
  // An empty permit: the task itself is being torn down. Leave the record
  // as it is rather than claim a run that never happened.
  if (!permit) co_return;
  if (state->is_cancelled()) {
    state->set_outcome(TransferOutcome::cancelled());
    co_return;
  }
  state->set_outcome(TransferOutcome::running());
  auto run = body();
  Result<void> result = co_await std::move(run);
  if (result) {
    state->set_outcome(TransferOutcome::done());
  } else if (state->is_cancelled()) {
    state->set_current_item(result.error().full());
    state->set_outcome(TransferOutcome::cancelled());
  } else {
    state->set_outcome(TransferOutcome::failed(result.error()));
  }
  permit.release();
}

}  // namespace orvo::transfer
