#pragma once
// What the transfer tests share: running a job to its end from the test's
// thread, waiting for a condition, and local files read back whole.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.h"
#include "runtime/semaphore.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "transfer/state.h"

namespace orvo::test {

using transfer::TransferOutcome;
using transfer::TransferState;
using Code = TransferOutcome::Code;

// A job started as the transfer list starts it: one detached task. The
// returned flag turns true once the task has ended.
template <class F>
std::shared_ptr<std::atomic<bool>> start_job(F make) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  runtime::spawn([make = std::move(make), ended]() mutable -> boost::asio::awaitable<bool> {
    auto job = make();
    co_await std::move(job);
    ended->store(true);
    co_return true;
  }).detach();
  return ended;
}

inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the job to its end and returns its outcome.
template <class F>
TransferOutcome run_job(const std::shared_ptr<TransferState>& state, F make) {
  auto ended = start_job(std::move(make));
  EXPECT_TRUE(wait_for([&] { return ended->load(); }, std::chrono::minutes(5))) << "the job did not end";
  return state->outcome();
}

inline std::shared_ptr<runtime::Semaphore> job_limit() {
  return std::make_shared<runtime::Semaphore>(transfer::kRunningJobs);
}

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The multipart uploads s3cmd sees in progress in the bucket, one line each.
inline std::string open_multipart_uploads(const S3Server& srv, const std::string& bucket) {
  auto args = s3cmd_args(srv);
  args.insert(args.end(), {"multipart", "s3://" + bucket});
  auto r = run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Its output: a header line naming the bucket, a column header, then one
  // line per upload.
  std::istringstream in(r.out);
  std::string line, uploads;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n >= 2 && !line.empty()) uploads += line + "\n";
  }
  return uploads;
}

}  // namespace orvo::test

namespace orvo::transfer {

// How GoogleTest prints an outcome in a failed expectation.
inline void PrintTo(const TransferOutcome& o, std::ostream* os) {
  static const char* names[] = {"Queued", "Running", "Done", "Failed", "Cancelled"};
  *os << names[static_cast<int>(o.code)];
  if (!o.failure.empty()) *os << "(" << o.failure << ")";
}

}  // namespace orvo::transfer
