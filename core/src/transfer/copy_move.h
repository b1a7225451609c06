#pragma once
// Renaming or moving an object or a whole folder inside one bucket, as the
// desktop program asks for it: the objects layer's copy and move engine
// (objects/transfer.h) with its stops told the way the user reads them. Objects that appear under the
// source while the move runs are left where they are and reported, never
// deleted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "objects/job.h"
#include "objects/namespace.h"
#include "objects/transfer.h"
#include "storage/client.h"

namespace orvo::transfer {

// Carried as the detail of the CoreError of a move that stopped after
// planning; the error's text is `message`.
struct MoveFailure {
  std::string message;
  std::size_t copied = 0;
  // The stop came while taking the source away: some originals may be gone.
  bool originals_touched = false;
};

// `written`: destination keys, in plan order; `left`: what is still under a
// moved folder afterwards, none when that could not be listed.
using MoveReport = objects::TransferReport;

// Moves `from` to `to` in the handle's bucket; for a folder both keys end in
// "/". The destination is checked first: one that exists fails with
// "目标已存在" (so does a move onto itself). Then "source and destination
// must differ" for a folder moved into itself or onto an object key; a
// listing error comes unchanged. Every later stop is a MoveFailure: "已取消",
// "复制「{key}」失败：{error}", "创建目标文件夹失败：{error}", and with
// originals touched "删除原文件失败：{error}" or "删除原文件夹失败：{error}".
// With `progress`, its total and done bytes and its cancel flag are used.
// A file's `size`, when the caller knows it from a listing, saves a stat.
storage::Async<MoveReport> copy_or_move(objects::Namespace ns, std::string from, std::string to, bool is_dir,
                                        std::shared_ptr<objects::JobProgress> progress = nullptr,
                                        std::optional<std::uint64_t> size = std::nullopt);

}  // namespace orvo::transfer
