/*
 * Runs a move through objects::transfer and turns a stop into an error worded by the stage it
 * happened in. The report of a finished move is passed on as it is.
 */
#include "transfer/copy_move.h"

#include <fmt/format.h>

#include "objects/error.h"

namespace orvo::transfer {

namespace {

// The message is copied into the error first and only then moved into the detail, so both hold the
// text.
CoreError move_failure(std::string message, std::size_t copied, bool touched) {
  CoreError e(message);
  return std::move(e).with_detail(MoveFailure{std::move(message), copied, touched});
}

// A stop as the user reads it; stops before anything could be copied keep
// their own error.
CoreError told(const objects::TransferStop& stop, bool is_dir) {
  if (objects::is_cancelled(stop.error)) return move_failure("已取消", stop.copied, false);
  const std::string cause = stop.error.full();
  switch (stop.stage) {
    // This stage and the next two answer without a MoveFailure detail, which lets a caller tell
    // them from stops during the work.
    case objects::TransferStage::Occupied: return CoreError("目标已存在");
    case objects::TransferStage::Check:
    case objects::TransferStage::Plan: return stop.error;
    case objects::TransferStage::Copy:
      return move_failure(fmt::format("复制「{}」失败：{}", stop.key, cause), stop.copied, false);
    case objects::TransferStage::Folders: return move_failure(fmt::format("创建目标文件夹失败：{}", cause), stop.copied, false);
    case objects::TransferStage::Remove:
      return move_failure((is_dir ? "删除原文件夹失败：" : "删除原文件失败：") + cause, stop.copied,
                          stop.originals_touched);
  }
  return stop.error;
}

}  // namespace

// Parameters are taken by value because the coroutine may outlive the caller's arguments while it
// is suspended.
storage::Async<MoveReport> copy_or_move(objects::Namespace ns, std::string from, std::string to, bool is_dir,
                                        std::shared_ptr<objects::JobProgress> progress, std::optional<std::uint64_t> size) {
  objects::TransferRequest request{ns, std::move(from), ns, std::move(to)};
  request.folder = is_dir;
  // A folder has no single size, so one passed with it is ignored.
  if (!is_dir) request.size = size;
  request.move = true;
  auto op = objects::transfer(std::move(request), std::move(progress));
  auto outcome = co_await std::move(op);
  if (!outcome) co_return std::unexpected(told(outcome.error(), is_dir));
  co_return std::move(*outcome);
}

}  // namespace orvo::transfer
