// A process that runs a stored migration job until the crash test kills it:
// once the copy of one target key is made, and before it is recorded, it
// prints "copied <key>" and waits. Arguments: endpoint, access key, secret
// key, source bucket, target bucket, database file, job id, the target key,
// then "server-side" or "streamed".

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "db/open.h"
#include "migrate/runner.h"
#include "migrate/s3.h"
#include "profiles/profile.h"
#include "runtime/runtime.h"

namespace {

using namespace orvo;

profiles::Profile side(char** argv, const char* bucket) {
  profiles::Profile p;
  p.name = bucket;
  p.endpoint = argv[1];
  p.region = "us-east-1";
  p.bucket = bucket;
  p.access_key_id = argv[2];
  p.secret_access_key = argv[3];
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 10 ? argv[9] : "";
  if (mode != "server-side" && mode != "streamed") {
    std::fputs("usage: migrate_crash_child endpoint access secret source target db job key (server-side | streamed)\n",
               stderr);
    return 2;
  }
  auto client_of = [&](const char* bucket) {
    storage::ClientConfig config;
    config.endpoint = argv[1];
    config.access_key_id = argv[2];
    config.secret_access_key = argv[3];
    config.bucket = bucket;
    return storage::StorageClient::create(config);
  };
  auto source = client_of(argv[4]);
  auto target = client_of(argv[5]);
  auto db = db::open(argv[6], false);
  if (!source || !target || !db) {
    std::fputs("set-up failed\n", stderr);
    return 2;
  }
  migrate::RunStores stores{std::nullopt, *source, *target};
  if (mode == "server-side") stores.copier = migrate::s3::server_side_copier(side(argv, argv[4]), side(argv, argv[5]));
  migrate::RunSeams seams;
  seams.tuning.before_record = [key = std::string(argv[8])](const std::string& target_key) {
    if (target_key != key) return;
    std::printf("copied %s\n", key.c_str());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  const std::int64_t id = std::stoll(argv[7]);
  auto task = runtime::spawn(
      [&]() { return migrate::run_job(stores, *db, migrate::RunControl(), id, seams); });
  auto outcome = task.wait();
  std::printf("ended\n");
  return outcome && *outcome ? 0 : 1;
}
