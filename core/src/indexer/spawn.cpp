// One index run per namespace in a process. Two connections with the same
// storage identity have one namespace; their runs would otherwise take the
// same shard rows and new-shard numbers and corrupt each other's positions.

#include <algorithm>
#include <map>
#include <mutex>

#include "indexer/state.h"
#include "runtime/runtime.h"

namespace orvo::indexer {

namespace {

namespace asio = boost::asio;

struct Member {
  std::shared_ptr<IndexProgress> progress;
  CancelFlag cancel;
  runtime::Sender<RunOutcome> tx;
};

void write_progress(IndexProgress& p, std::uint64_t objects, std::uint64_t shards, std::int64_t started_at) {
  p.objects.store(objects);
  p.shards.store(shards);
  p.started_at.store(started_at);
}

class SharedRun : public RunControl {
 public:
  bool cancelled() override {
    std::lock_guard lock(mu_);
    // Once every member let go the run winds down for good: a later start
    // must not ride on a run that has stopped listing.
    if (!closing_) {
      closing_ = std::all_of(members_.begin(), members_.end(),
                             [](const Member& m) { return m.cancel && m.cancel->load(); });
    }
    return closing_;
  }

  void publish(std::uint64_t objects, std::uint64_t shards, std::int64_t started_at) override {
    std::lock_guard lock(mu_);
    last_ = {objects, shards, started_at};
    published_ = true;
    for (auto& m : members_) {
      if (m.progress) write_progress(*m.progress, objects, shards, started_at);
    }
  }

  // False when the run is winding down; the member is kept by the caller.
  bool try_join(Member& m) {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    if (published_ && m.progress) write_progress(*m.progress, last_.objects, last_.shards, last_.started_at);
    members_.push_back(std::move(m));
    return true;
  }

  std::vector<Member> end() {
    std::lock_guard lock(mu_);
    closing_ = true;
    return std::move(members_);
  }

 private:
  struct Snapshot {
    std::uint64_t objects = 0;
    std::uint64_t shards = 0;
    std::int64_t started_at = 0;
  };
  std::mutex mu_;
  std::vector<Member> members_;
  bool closing_ = false;
  bool published_ = false;
  Snapshot last_;
};

struct Waiting {
  Member member;
  StartRun args;
  RunIo io;
};

struct Slot {
  std::shared_ptr<SharedRun> run;
  std::vector<Waiting> waiting;  // for the run after this one
};

std::mutex g_mu;
std::map<std::int64_t, Slot>& slots() {
  static auto* m = new std::map<std::int64_t, Slot>();
  return *m;
}

void launch(StartRun args, RunIo io, std::shared_ptr<SharedRun> run);

void run_ended(std::int64_t ns, const std::shared_ptr<SharedRun>& run, const RunOutcome& outcome) {
  std::vector<Member> done;
  std::optional<StartRun> next_args;
  std::optional<RunIo> next_io;
  std::shared_ptr<SharedRun> next;
  {
    std::lock_guard lock(g_mu);
    done = run->end();
    auto it = slots().find(ns);
    if (it != slots().end() && it->second.run == run) {
      if (it->second.waiting.empty()) {
        slots().erase(it);
      } else {
        next = std::make_shared<SharedRun>();
        auto waiting = std::move(it->second.waiting);
        it->second.waiting.clear();
        it->second.run = next;
        for (auto& w : waiting) {
          next->try_join(w.member);
          // The latest start's storage and trash folders.
          next_args = std::move(w.args);
          next_io = std::move(w.io);
        }
      }
    }
  }
  for (auto& m : done) m.tx.send(outcome);
  if (next) launch(std::move(*next_args), std::move(*next_io), std::move(next));
}

asio::awaitable<bool> drive(StartRun args, RunIo io, std::shared_ptr<SharedRun> run) {
  const std::int64_t ns = args.ns;
  auto body = index_with(std::move(args.database), ns, std::move(io), run);
  RunOutcome outcome = co_await std::move(body);
  run_ended(ns, run, outcome);
  co_return true;
}

void launch(StartRun args, RunIo io, std::shared_ptr<SharedRun> run) {
  auto task = runtime::spawn([args = std::move(args), io = std::move(io), run = std::move(run)]() mutable {
    return drive(std::move(args), std::move(io), std::move(run));
  });
  // The run's database effects stand whoever waits for its outcome.
  task.detach();
}

}  // namespace

SpawnedRun spawn_index_run(StartRun args) {
  auto io = storage_io(args.client, args.trash_folders);
  return spawn_index_run(std::move(args), std::move(io));
}

SpawnedRun spawn_index_run(StartRun args, RunIo io) {
  auto channel = runtime::oneshot<RunOutcome>();
  const std::uint64_t id = args.run_id;
  Member member{args.progress, args.cancel, std::move(channel.first)};
  std::shared_ptr<SharedRun> fresh;
  {
    std::lock_guard lock(g_mu);
    auto& slot = slots()[args.ns];
    if (slot.run && slot.run->try_join(member)) {
      // Joined the running one.
    } else if (slot.run) {
      slot.waiting.push_back(Waiting{std::move(member), std::move(args), std::move(io)});
    } else {
      fresh = std::make_shared<SharedRun>();
      fresh->try_join(member);
      slot.run = fresh;
    }
  }
  if (fresh) launch(std::move(args), std::move(io), std::move(fresh));
  return SpawnedRun{std::move(channel.second), id};
}

}  // namespace orvo::indexer
