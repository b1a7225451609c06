// A process that changes a bucket through the objects layer until the
// crash test kills it half way. Arguments: endpoint, access key, secret
// key, bucket, database file, then what to do:
//   upload <key>     uploads one object part after part, without end,
//                    printing "wrote <n>" after each part handed over;
//   move <from> <to> moves a folder, with the index kept as the tool
//                    server keeps it;
//   download <key> <size> <target>
//                    downloads one object as the desktop does.

#include <cstdio>
#include <string>

#include "db/open.h"
#include "objects/transfer.h"
#include "objects/uploads.h"
#include "pipe/pipe.h"
#include "profiles/profile.h"
#include "runtime/runtime.h"
#include "transfer/download.h"

namespace {

using namespace orvo;

boost::asio::awaitable<Result<void>> upload_forever(objects::Namespace ns, std::string key) {
  auto open = pipe::open_writer(objects::recording_uploads(ns), key);
  auto writer = co_await std::move(open);
  if (!writer) co_return std::unexpected(writer.error());
  const std::string part(pipe::kPartSize, 'p');
  for (int n = 1;; ++n) {
    auto write = writer->write(part);
    auto written = co_await std::move(write);
    if (!written) co_return written;
    std::printf("wrote %d\n", n);
    std::fflush(stdout);
  }
}

boost::asio::awaitable<Result<void>> move_folder(objects::Namespace ns, std::string from, std::string to) {
  objects::TransferRequest request{ns, std::move(from), ns, std::move(to)};
  request.folder = true;
  request.move = true;
  auto op = objects::transfer(std::move(request), nullptr);
  auto outcome = co_await std::move(op);
  if (!outcome) co_return std::unexpected(outcome.error().error);
  std::printf("moved\n");
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> download_object(objects::Namespace ns, std::string key, std::uint64_t size,
                                                     std::string target) {
  auto state = std::make_shared<transfer::TransferState>(size);
  auto limit = std::make_shared<runtime::Semaphore>(1);
  auto job = transfer::download(state, limit, ns, transfer::DownloadItem{std::move(key), target, size, nullptr});
  co_await std::move(job);
  const transfer::TransferOutcome outcome = state->outcome();
  if (outcome.code != transfer::TransferOutcome::Code::Done) co_return fail(outcome.failure);
  std::printf("downloaded\n");
  co_return Result<void>();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 6 ? argv[6] : "";
  if (!((what == "upload" && argc == 8) || (what == "move" && argc == 9) || (what == "download" && argc == 10))) {
    std::fputs("usage: objects_crash_child endpoint access secret bucket db"
               " (upload key | move from to | download key size target)\n",
               stderr);
    return 2;
  }
  storage::ClientConfig config;
  config.endpoint = argv[1];
  config.access_key_id = argv[2];
  config.secret_access_key = argv[3];
  config.bucket = argv[4];
  auto client = storage::StorageClient::create(config);
  auto db = db::open(argv[5], false);
  if (!client || !db) {
    std::fprintf(stderr, "set-up failed: %s\n", (!client ? client.error() : db.error()).full().c_str());
    return 2;
  }
  objects::Namespace ns{*client, profiles::storage_identity(config.endpoint.value_or(""), config.region, config.bucket, ""),
                        "", *db};
  auto task = what == "upload"
                  ? runtime::spawn([ns, key = std::string(argv[7])]() { return upload_forever(ns, key); })
              : what == "move" ? runtime::spawn([ns, from = std::string(argv[7]), to = std::string(argv[8])]() {
                                   return move_folder(ns, from, to);
                                 })
                               : runtime::spawn([ns, key = std::string(argv[7]), size = std::stoull(argv[8]),
                                                 target = std::string(argv[9])]() {
                                   return download_object(ns, key, size, target);
                                 });
  auto outcome = task.wait();
  if (outcome && *outcome) return 0;
  std::fprintf(stderr, "stopped: %s\n", outcome ? outcome->error().full().c_str() : "cancelled");
  return 1;
}
