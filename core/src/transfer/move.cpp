/*
 * Runs a folder move as a limited transfer job and words its failures. move_between wraps
 * move_body in run_limited, which turns the returned Result into the job's outcome.
 */
#include "transfer/move.h"

#include <fmt/format.h>

#include "transfer/copy_move.h"

namespace orvo::transfer {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLabel = "重命名";

asio::awaitable<Result<void>> move_body(std::shared_ptr<TransferState> state, objects::Namespace ns,
                                        std::string from, std::string to) {
  // The record is the routine's progress handle: its counters and flag.
  std::shared_ptr<objects::JobProgress> progress = state;
  auto op = transfer::copy_or_move(std::move(ns), std::move(from), std::move(to), true, std::move(progress));
  auto moved = co_await std::move(op);
  if (!moved) co_return fail(move_failure_text(kLabel, moved.error()));
  // The move itself succeeded here, but objects still left in the source make the job fail, so the
  // list does not show it as done.
  if (moved->left && !moved->left->empty()) {
    co_return fail(fmt::format("{}未完成：原文件夹中还有 {} 项在移动时写入，未删除", kLabel, moved->left->size()));
  }
  co_return Result<void>();
}

}  // namespace

std::string move_failure_text(std::string_view label, const CoreError& e) {
  if (const auto* stop = e.find_detail<transfer::MoveFailure>()) {
    // Tested before the copied count, because "originals kept" would be untrue once deletion has
    // begun.
    if (stop->originals_touched) return fmt::format("{}未完成：部分原文件已删除，两边的列表已刷新", label);
    return fmt::format("{}未完成：已复制 {} 项，原文件保留", label, stop->copied);
  }
  return fmt::format("{}失败：{}", label, e.full());
}

asio::awaitable<void> move_between(std::shared_ptr<TransferState> state, std::shared_ptr<runtime::Semaphore> limit,
                                   objects::Namespace ns, std::string from, std::string to) {
  // The body captures its own reference to `state`, since the original is moved into run_limited
  // below. Its strings are moved out on the call, so it can run only once.
  JobBody body = [state, ns = std::move(ns), from = std::move(from), to = std::move(to)]() mutable {
    return move_body(state, std::move(ns), std::move(from), std::move(to));
  };
  auto frame = run_limited(std::move(state), std::move(limit), std::move(body));
  co_await std::move(frame);
}

}  // namespace orvo::transfer
