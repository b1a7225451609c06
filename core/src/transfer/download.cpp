#include "transfer/download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "pipe/reader.h"
#include "platform/files.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "transfer/local_file.h"
#include "transfer/partials.h"

namespace orvo::transfer {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

struct Reserved {
  std::mutex mu;
  std::set<std::string> paths;
};

// Never destroyed: holds may be released by jobs still running at exit.
Reserved& reserved() {
  static auto* r = new Reserved;
  return *r;
}

std::string reserve_key(const fs::path& p) { return p.lexically_normal().native(); }

bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Under reserved().mu: something is there, or a planned download will put
// its file or its partial file there.
bool taken(const Reserved& r, const fs::path& p) {
  return r.paths.contains(reserve_key(p)) || r.paths.contains(reserve_key(partial_path(p))) || exists_here(p);
}

// "stem" and ".ext" of a name; no extension when the name has no ".", its
// only "." is the first character, or it is "..".
std::pair<std::string, std::string> split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

fs::path free_path(const Reserved& r, const fs::path& path) {
  if (!taken(r, path)) return path;
  const auto parts = split_name(path.filename().native());
  for (std::uint64_t n = 1;; ++n) {
    fs::path candidate = path;
    candidate.replace_filename(fmt::format("{} ({}){}", parts.first, n, parts.second));
    if (!taken(r, candidate)) return candidate;
  }
}

CoreError blocking_lost() { return CoreError(runtime::kJobCancelled); }

Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Pieces go to the file at their offsets, in whatever order they come: a
// piece of at least kWriteBuffer as it is, smaller ones that follow each
// other gathered into blocks of up to that size first; a piece's memory
// goes back to the reader once it is written or copied. Up to one write per
// range is queued on the blocking pool, so the ranges, which stream side by
// side, are not paced by waiting for each write. A block is counted in the
// progress as soon as it is in the file.
class PlacedFile {
 public:
  PlacedFile(std::shared_ptr<detail::Fd> fd, pipe::ChunkReader& reader, std::shared_ptr<TransferState> state)
      : fd_(std::move(fd)), reader_(reader), state_(std::move(state)) {}
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;

  asio::awaitable<Result<void>> write(pipe::Placed piece) {
    if (!buf_.empty() &&
        (piece.offset != buf_offset_ + buf_.size() || buf_.size() + piece.bytes.size() > kWriteBuffer)) {
      auto start = start_write(std::exchange(buf_, std::string()), buf_offset_, true);
      auto r = co_await std::move(start);
      if (!r) co_return r;
    }
    if (piece.bytes.size() >= kWriteBuffer) {
      auto start = start_write(std::move(piece.bytes), piece.offset, false);
      co_return co_await std::move(start);
    }
    if (buf_.empty()) {
      buf_offset_ = piece.offset;
      if (!spare_.empty()) {
        buf_ = std::move(spare_.back());
        spare_.pop_back();
      }
      buf_.reserve(kWriteBuffer);
    }
    buf_ += piece.bytes;
    reader_.give_back(std::move(piece.bytes));
    co_return Result<void>();
  }

  // What is still gathered, into the file, and every write under way
  // awaited.
  asio::awaitable<Result<void>> flush() {
    if (!buf_.empty()) {
      auto start = start_write(std::exchange(buf_, std::string()), buf_offset_, true);
      auto r = co_await std::move(start);
      if (!r) co_return r;
    }
    while (!in_flight_.empty()) {
      auto finish = finish_oldest();
      auto r = co_await std::move(finish);
      if (!r) co_return r;
    }
    co_return Result<void>();
  }

  // Every write under way awaited, whatever it answers: after a failure or
  // a stop nothing may still write to the file once it is closed.
  asio::awaitable<void> settle() {
    while (!in_flight_.empty()) {
      auto finish = finish_oldest();
      co_await std::move(finish);
    }
  }

 private:
  struct Put {
    Result<void> result;
    std::string block;
  };
  struct Pending {
    runtime::Receiver<Put> answer;
    bool gathered = false;  // the block is the gather buffer's memory
  };

  asio::awaitable<Result<void>> finish_oldest() {
    Pending p = std::move(in_flight_.front());
    in_flight_.pop_front();
    std::optional<Put> r = co_await p.answer.receive();
    if (!r) co_return fail(blocking_lost());
    if (p.gathered) {
      r->block.clear();
      spare_.push_back(std::move(r->block));
    } else {
      reader_.give_back(std::move(r->block));
    }
    co_return std::move(r->result);
  }

  // `block` on its way to `offset` once a write is free (the oldest is
  // awaited when all are busy); fails with the awaited write's error.
  asio::awaitable<Result<void>> start_write(std::string block, std::uint64_t offset, bool gathered) {
    if (in_flight_.size() >= pipe::kReadsInFlight) {
      auto finish = finish_oldest();
      auto r = co_await std::move(finish);
      if (!r) {
        if (!gathered) reader_.give_back(std::move(block));
        co_return r;
      }
    }
    auto channel = runtime::oneshot<Put>();
    asio::post(writes_,
               [fd = fd_, state = state_, block = std::move(block), offset, tx = std::move(channel.first)]() mutable {
                 auto r = write_all_at(fd->get(), block, offset);
                 if (r) state->add_done(block.size());
                 tx.send(Put{std::move(r), std::move(block)});
               });
    in_flight_.push_back(Pending{std::move(channel.second), gathered});
    co_return Result<void>();
  }

  std::shared_ptr<detail::Fd> fd_;
  pipe::ChunkReader& reader_;
  std::shared_ptr<TransferState> state_;
  // The file's writes run one at a time: the kernel takes the file's lock
  // for each, and writers waiting on it spin on CPU the receiving side
  // needs. Queued writes still leave the reader free to take more.
  asio::strand<asio::any_io_executor> writes_ = asio::make_strand(runtime::core_runtime().blocking_executor());
  std::string buf_;
  std::uint64_t buf_offset_ = 0;
  std::vector<std::string> spare_;
  std::deque<Pending> in_flight_;
};

// Steps 4 and 5: every piece into the partial file as it arrives, then
// flushed and closed. The reader keeps its ranges going while pieces are
// written; the progress counts bytes once they are in the file. Nothing is
// left writing when this returns. The caller deletes the partial file when
// this fails.
asio::awaitable<Result<void>> copy_into(std::shared_ptr<TransferState> state, pipe::ChunkReader& reader,
                                        std::shared_ptr<detail::Fd> fd) {
  PlacedFile out(fd, reader, state);
  auto copy = [&]() -> asio::awaitable<Result<void>> {
    for (;;) {
      auto next = reader.next_placed();
      auto piece = co_await std::move(next);
      if (!piece) co_return std::unexpected(std::move(piece.error()));
      if (!*piece) break;
      if (state->is_cancelled()) co_return fail("cancelled");
      auto write = out.write(std::move(**piece));
      auto written = co_await std::move(write);
      if (!written) co_return written;
    }
    auto flush = out.flush();
    co_return co_await std::move(flush);
  };
  auto copying = copy();
  auto copied = co_await std::move(copying);
  if (!copied) {
    auto settle = out.settle();
    co_await std::move(settle);
    co_return copied;
  }
  auto close = runtime::run_blocking([fd]() -> Result<void> {
    if (const int err = fd->close(); err != 0) return fail(platform::os_error(err));
    return {};
  });
  std::optional<Result<void>> closed = co_await std::move(close);
  if (!closed) co_return fail(blocking_lost());
  co_return std::move(*closed);
}

asio::awaitable<Result<void>> download_body(std::shared_ptr<TransferState> state, objects::Namespace ns,
                                            DownloadItem item) {
  const fs::path target = item.local_path;
  const fs::path partial = partial_path(target);
  if (target.has_parent_path()) {
    auto make = runtime::run_blocking([dir = target.parent_path()]() -> Result<void> {
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) return fail(platform::os_error(ec.value()));
      return {};
    });
    std::optional<Result<void>> made = co_await std::move(make);
    if (!made) co_return fail(blocking_lost());
    if (!*made) co_return std::move(*made);
  }

  auto open = pipe::read_chunk(ns.client, item.key, item.size);
  auto reader = co_await std::move(open);
  if (!reader) co_return std::unexpected(reader.error());
  reader->use_long_ranges();

  // O_NOFOLLOW: a link planted under the partial name is refused rather
  // than written through.
  auto create = runtime::run_blocking([partial]() -> Result<std::shared_ptr<detail::Fd>> {
    auto fd = std::make_shared<detail::Fd>(
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd->get() < 0) return fail(platform::os_error(errno));
    return fd;
  });
  std::optional<Result<std::shared_ptr<detail::Fd>>> fd = co_await std::move(create);
  if (!fd) co_return fail(blocking_lost());
  if (!*fd) co_return std::unexpected(std::move(fd->error()));
  // Written down before the first byte, so a start after a crash finds it.
  const std::uint64_t bound = std::max(item.size, reader->ranged_size().value_or(0));
  auto remember = remember_partial(ns, partial, (**fd)->get(), bound);
  const std::optional<std::int64_t> record = co_await std::move(remember);

  // The blocks of a large object reserved at once: the file system then
  // maps every write to blocks it has, which costs less than allocating
  // as the pieces come. Only a hint: a refusal leaves that to the writes.
  if (const auto size = reader->ranged_size(); size && *size > 0) {
    auto reserve = runtime::run_blocking([fd = **fd, n = *size]() {
      return ::fallocate(fd->get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) == 0;
    });
    co_await std::move(reserve);
  }
  auto copy = copy_into(state, *reader, **fd);
  auto copied = co_await std::move(copy);
  if (!copied) {
    auto remove = runtime::run_blocking([partial, fd = **fd]() {
      fd->close();
      ::unlink(partial.c_str());
      return true;
    });
    co_await std::move(remove);
    auto forget = forget_partial(ns, record);
    co_await std::move(forget);
    co_return copied;
  }
  // Never over a file that is there now: a file created at the target
  // while the job ran is the user's, and the complete partial file stays.
  auto rename = runtime::run_blocking([partial, target]() -> Result<void> {
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      return fail(platform::os_error(errno));
    }
    return {};
  });
  std::optional<Result<void>> renamed = co_await std::move(rename);
  auto forget = forget_partial(ns, record);
  co_await std::move(forget);
  if (!renamed) co_return fail(blocking_lost());
  co_return std::move(*renamed);
}

}  // namespace

TargetHold::~TargetHold() {
  if (paths_.empty()) return;
  auto& r = reserved();
  std::lock_guard lock(r.mu);
  for (const auto& p : paths_) r.paths.erase(p);
}

fs::path local_relative_path(const fs::path& path) {
  auto& r = reserved();
  std::lock_guard lock(r.mu);
  return free_path(r, path);
}

fs::path claim_local_path(const fs::path& path, TargetHold& hold) {
  auto& r = reserved();
  std::lock_guard lock(r.mu);
  fs::path chosen = free_path(r, path);
  for (const fs::path& p : {chosen, partial_path(chosen)}) {
    auto key = reserve_key(p);
    if (r.paths.insert(key).second) hold.paths_.push_back(std::move(key));
  }
  return chosen;
}

fs::path partial_path(const fs::path& target) {
  // The exact bytes of the name: two names that are not UTF-8 must not
  // share one partial file.
  fs::path p = target;
  p += std::string(kPartialSuffix);
  return p;
}

asio::awaitable<void> download(std::shared_ptr<TransferState> state, std::shared_ptr<runtime::Semaphore> limit,
                               objects::Namespace ns, DownloadItem item) {
  JobBody body = [state, ns = std::move(ns), item = std::move(item)]() mutable {
    return download_body(state, std::move(ns), std::move(item));
  };
  auto frame = run_limited(std::move(state), std::move(limit), std::move(body));
  co_await std::move(frame);
}

}  // namespace orvo::transfer
