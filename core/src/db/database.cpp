#include "db/database.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "log/log.h"
#include "platform/thread.h"
#include "runtime/runtime.h"

namespace orvo::db {

namespace detail {

// A multi-producer job queue read by one database thread. With a capacity,
// a job that finds the queue full waits in a line of its own and enters the
// queue, oldest first, as places free up; a job sent while others wait joins
// the end of the line, so no job overtakes an earlier one. After close()
// nothing new is taken, but everything already queued or in line is still
// delivered before pop() reports the end.
class JobQueue {
 public:
  using Accepted = std::move_only_function<void(bool)>;

  explicit JobQueue(std::size_t capacity) : capacity_(capacity) {}

  void send(Job job, Accepted accepted = {}) {
    {
      std::unique_lock lock(mutex_);
      if (!closed_) {
        if (capacity_ != 0 && (jobs_.size() >= capacity_ || !line_.empty())) {
          line_.push_back({std::move(job), std::move(accepted)});
          return;
        }
        jobs_.push_back(std::move(job));
        lock.unlock();
        cv_.notify_one();
        if (accepted) accepted(true);
        return;
      }
    }
    // Refused: drop the job (closing its reply) outside the lock.
    job = nullptr;
    if (accepted) accepted(false);
  }

  // The next job; false once closed and drained.
  bool pop(Job& out) {
    Accepted promoted;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !jobs_.empty() || closed_; });
      if (jobs_.empty()) return false;  // closed; the line only fills while jobs_ is full
      out = std::move(jobs_.front());
      jobs_.pop_front();
      if (!line_.empty()) {
        jobs_.push_back(std::move(line_.front().job));
        promoted = std::move(line_.front().accepted);
        line_.pop_front();
      }
    }
    if (promoted) promoted(true);
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  struct Waiting {
    Job job;
    Accepted accepted;
  };
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::deque<Waiting> line_;
  bool closed_ = false;
};

struct DatabaseState {
  std::shared_ptr<JobQueue> writer_queue = std::make_shared<JobQueue>(kWriterQueueCapacity);
  std::shared_ptr<JobQueue> reader_queue = std::make_shared<JobQueue>(0);
  std::thread writer;
  std::thread reader;

  ~DatabaseState() {
    writer_queue->close();
    reader_queue->close();
    finish(writer);
    finish(reader);
  }

  static void finish(std::thread& t) {
    if (!t.joinable()) return;
    // The last handle can be released by a job on a database thread; that
    // thread cannot wait for itself. It ends by itself once its queue is
    // drained.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
};

}  // namespace detail

namespace {

constexpr const char* kPanicLine = "metadata database job panicked: Any { .. }";

void run_jobs(const char* name, Connection conn, std::shared_ptr<detail::JobQueue> queue) {
  platform::set_current_thread_name(name);
  Job job;
  while (queue->pop(job)) {
    bool panicked = false;
    try {
      job(conn);
    } catch (...) {
      panicked = true;
    }
    // Freed here, so a reply it never sent closes now.
    job = nullptr;
    if (panicked) {
      // A transaction the job began and its guards did not end must not
      // swallow the next job's statements.
      if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
      log::error("orvo::db", "{}", kPanicLine);
    }
  }
  conn.close();
}

}  // namespace

void Database::post_write(Job job) const {
  if (!state_) return;  // dropping the job closes its reply
  state_->writer_queue->send(std::move(job));
}

void Database::post_read(Job job) const {
  if (!state_) return;
  state_->reader_queue->send(std::move(job));
}

boost::asio::awaitable<Result<void>> Database::send_write_job(Job job) const {
  if (!state_) co_return fail(kWriterStopped);
  auto queue = state_->writer_queue;
  auto channel = runtime::oneshot<bool>();
  auto rx = std::move(channel.second);
  queue->send(std::move(job), [tx = std::move(channel.first)](bool ok) mutable { tx.send(ok); });
  auto ok = co_await rx.receive();
  if (!ok || !*ok) co_return fail(kWriterStopped);
  co_return Result<void>{};
}

Result<Database> DatabaseBuilder::start(Connection writer, Connection reader) {
  auto st = std::make_shared<detail::DatabaseState>();
  try {
    st->writer = std::thread(run_jobs, "orvo-db-writer", std::move(writer), st->writer_queue);
  } catch (const std::system_error& e) {
    return fail(CoreError("starting the database writer", CoreError(e.what())));
  }
  try {
    st->reader = std::thread(run_jobs, "orvo-db-reader", std::move(reader), st->reader_queue);
  } catch (const std::system_error& e) {
    // Releasing the state closes the writer queue and waits for its thread.
    st.reset();
    return fail(CoreError("starting the database reader", CoreError(e.what())));
  }
  return Database(std::move(st));
}

boost::asio::awaitable<void> wait_retry() {
  // The sleep runs as its own task on the core runtime; the waiter only
  // holds the reply, which also ends the wait if the task is dropped.
  auto task = runtime::spawn([]() -> boost::asio::awaitable<bool> {
    co_return co_await runtime::sleep_for(std::chrono::milliseconds(20));
  });
  auto rx = task.take_receiver();
  task.detach();
  (void)co_await rx.receive();
}

}  // namespace orvo::db
