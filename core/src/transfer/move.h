#pragma once
// A folder rename or move inside one bucket as a transfer job: the objects
// layer's copy and move with this job's record as its progress and cancel
// handle, and its stops told in one short message that says what state the
// bucket is left in.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/namespace.h"
#include "runtime/semaphore.h"
#include "transfer/state.h"

namespace orvo::transfer {

// Moves the folder `from` to `to` (both ending in "/"). Failures, each the
// job's whole message: "重命名失败：{error}" when nothing was copied,
// "重命名未完成：已复制 {n} 项，原文件保留" when the copy phase stopped,
// "重命名未完成：部分原文件已删除，两边的列表已刷新" when the stop came
// while the originals were being removed, and
// "重命名未完成：原文件夹中还有 {n} 项在移动时写入，未删除" when objects
// written under the source during the move were left there.
// A failed copy and move told in one line, `label` ("移动", "重命名") first:
// "{label}未完成：部分原文件已删除，两边的列表已刷新" when originals may be
// gone, "{label}未完成：已复制 {n} 项，原文件保留" for another stop after
// planning, else "{label}失败：{error}".
std::string move_failure_text(std::string_view label, const CoreError& error);

boost::asio::awaitable<void> move_between(std::shared_ptr<TransferState> state,
                                          std::shared_ptr<runtime::Semaphore> limit, objects::Namespace ns,
                                          std::string from, std::string to);

}  // namespace orvo::transfer
