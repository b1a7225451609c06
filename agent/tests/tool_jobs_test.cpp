// cp, mv, rm and job on moto: copies and moves answered inline, the rm
// plan (checks in order, live count, dry run, limits), deletion to the
// trash, the job table (ids, status, eviction of finished jobs), a cancel
// that reaches a running copy while it holds every permit, the answer of a
// call whose job outlives the inline wait, failures that stay failures, and
// the rows the finished jobs leave in the audit log.

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/fault_proxy.h"
#include "tool_audit.h"
#include "tools/jobs.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// The text for paths that do not parse. cp gives it for a mount root too, whereas rm has its own
// message for that.
const char* kInvalidPath = "use /<mount>/<key>; traversal, empty segments and reserved trash paths are refused";

// The complete data of a job without error, partial work or trash. Tests compare the whole object,
// so a field added to the answer has to be added here. The count stays 0 for copies and moves.
Json status(const char* id, const char* state, std::uint64_t done, std::uint64_t total, std::uint64_t count = 0) {
  return Json{{"count", count}, {"done", done},   {"error", nullptr}, {"id", id}, {"partial_work", nullptr},
              {"status", state}, {"total", total}, {"trash", Json::array()}};
}

struct JobTools : ToolWorkspace {
  // Relies on the marker body() gives for an absent key, so no test may store that very text as
  // content.
  bool exists(const std::string& key) { return body(key) != "<missing>"; }

  // Polls the job until it has ended; a generous bound, never a speed claim.
  Json until_ended(const std::string& id, const std::function<Json(const Json&)>& call_job) {
    // The steady clock keeps the bound right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    Json out;
    do {
      out = call_job(Json{{"id", id}});
      const Json& s = out["data"]["status"];
      // "cancelling" is not an end: the job has taken the request but has still to stop, and its
      // final fields are not set yet.
      if (s != "running" && s != "cancelling") return out;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // Records the failure without leaving the test; the caller gets the last answer, and its own
    // checks then show what the job looked like.
    ADD_FAILURE() << "job " << id << " still running: " << out.dump();
    return out;
  }
  // Polls with a direct tool call. A test that must go through the session passes its own function
  // to the overload above.
  Json until_ended(const std::string& id) {
    return until_ended(id, [this](const Json& a) { return call("job", a); });
  }
};

TEST_F(JobTools, CopiesAndMovesAnswerInline) {
  open();
  put("full/src/a.txt", "alpha");
  put("full/src/sub/b.txt", "beta");

  Json copied = call("cp", {{"from", "/f/src/a.txt"}, {"to", "/w/copy.txt"}});
  // done and total are bytes for a copy: "alpha" has 5.
  EXPECT_EQ(copied["data"], status("1", "completed", 5, 5)) << copied.dump();
  // The summary ends in a blank because the place for partial work stays empty.
  EXPECT_EQ(copied["text"], "job 1 completed done=5 total=5 ");
  EXPECT_EQ(body("rw/copy.txt"), "alpha");

  // A refused call draws no id.
  EXPECT_EQ(call("cp", {{"from", "/f/src/a.txt"}, {"to", "/r/x"}})["error"],
            error("ReadOnly", "mount does not permit this operation"));

  // The trailing slash makes this a folder copy, which carries the subfolder along. Its id is 2,
  // which shows that the refusal before it used none up.
  Json folder = call("cp", {{"from", "/f/src/"}, {"to", "/f/dst/"}});
  EXPECT_EQ(folder["data"]["id"], "2") << folder.dump();
  EXPECT_EQ(folder["data"]["status"], "completed");
  EXPECT_EQ(body("full/dst/a.txt"), "alpha");
  EXPECT_EQ(body("full/dst/sub/b.txt"), "beta");

  Json moved = call("mv", {{"from", "/f/dst/sub/b.txt"}, {"to", "/f/moved.txt"}});
  EXPECT_EQ(moved["data"], status("3", "completed", 4, 4)) << moved.dump();
  EXPECT_EQ(body("full/moved.txt"), "beta");
  // A move is done only when the source is gone as well.
  EXPECT_FALSE(exists("full/dst/sub/b.txt"));

  // Finished jobs stay readable; a late cancel changes nothing of a job
  // that did all its work.
  EXPECT_EQ(call("job", {{"id", "1"}})["data"], status("1", "completed", 5, 5));
  EXPECT_EQ(call("job", {{"id", "1"}, {"action", "cancel"}})["data"], status("1", "completed", 5, 5));
  EXPECT_EQ(call("job", {{"id", "1"}, {"action", "status"}})["data"]["status"], "completed");

  struct Case {
    const char* tool;
    Json args;
    Json error;
  };
  // /w takes copies but may not be the source of a move, since a move deletes its source. An
  // argument that is absent and one of the wrong type give different messages, so the two cases at
  // the end are not interchangeable.
  const Case refusals[] = {
      {"job", {{"id", "99"}}, error("NotFound", "job not found in this session")},
      {"job", {{"id", ""}}, error("NotFound", "job not found in this session")},
      {"job", Json::object(), error("InvalidArgument", "missing required argument")},
      {"job", {{"id", "1"}, {"action", "stop"}}, error("InvalidArgument", "job action must be status or cancel")},
      {"mv", {{"from", "/w/copy.txt"}, {"to", "/f/x"}}, error("ReadOnly", "mount does not permit this operation")},
      {"cp", {{"from", "/f/src/a.txt"}, {"to", "/r/x"}}, error("ReadOnly", "mount does not permit this operation")},
      {"cp", {{"from", "/nope/a"}, {"to", "/f/x"}}, error("OutsideWorkspace", "path is outside this workspace")},
      {"cp", {{"from", "/f/src/a.txt"}, {"to", "/f"}}, error("InvalidPath", kInvalidPath)},
      {"cp", {{"from", "/f/"}, {"to", "/w/x/"}}, error("InvalidPath", kInvalidPath)},
      {"cp", {{"from", "f/src/a.txt"}, {"to", "/w/x"}}, error("InvalidPath", kInvalidPath)},
      {"cp", {{"from", "/f/src/a.txt"}, {"to", "/w/../x"}}, error("InvalidPath", kInvalidPath)},
      {"cp", {{"from", "/f/src/a.txt"}}, error("InvalidArgument", "missing required argument")},
      {"mv", {{"from", "/f/a"}, {"to", 5}}, error("InvalidArgument", "invalid tool arguments")},
  };
  for (const Case& c : refusals) EXPECT_EQ(call(c.tool, c.args)["error"], c.error) << c.tool << " " << c.args.dump();
  // Three jobs have run so far, so id 4 proves that none of the refusals above drew one.
  EXPECT_EQ(call("cp", {{"from", "/f/src/a.txt"}, {"to", "/w/copy2.txt"}})["data"]["id"], "4");
}

TEST_F(JobTools, AFailedJobReportsItsOwnError) {
  open();
  put("full/a.txt", "alpha");
  put("rw/taken.txt", "already here");
  // The destination is occupied: the job fails within the wait, so the
  // call fails with the job's error and shows no id.
  Json refused = call("cp", {{"from", "/f/a.txt"}, {"to", "/w/taken.txt"}});
  // Stops here on success, because the checks below read the error object.
  ASSERT_FALSE(refused["ok"]) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], "Conflict");
  EXPECT_EQ(body("rw/taken.txt"), "already here");
  // The job stays in the table as failed, with that same error, also after
  // a cancel request.
  Json failed = call("job", {{"id", "1"}, {"action", "cancel"}});
  EXPECT_EQ(failed["data"]["status"], "failed");
  EXPECT_EQ(failed["data"]["error"], refused["error"]);
  // The refused copy wrote nothing, so there is no partial work to name.
  EXPECT_EQ(failed["data"]["partial_work"], nullptr);
}

TEST_F(JobTools, RmPlansInOrderAndCountsLive) {
  workspace::agent_config::Limits limits;
  // A small limit, so that the folders below fall on either side of it: d counts 5 objects and
  // fits, six counts 7 with its marker.
  limits.rm_objects = 6;
  open({}, false, limits);
  put("full/d/a", "1");
  put("full/d/b", "2");
  // A key that ends in a slash is a directory marker, an empty object that counts like any other.
  put("full/d/s/", "");
  put("full/d/s/c", "3");
  put("full/one.txt", "x");
  put("full/six/", "");
  for (const char* k : {"full/six/1", "full/six/2", "full/six/3", "full/six/4", "full/six/5", "full/six/6"}) put(k, "x");
  put("full/seven/", "");
  for (const char* k : {"full/seven/1", "full/seven/2", "full/seven/3", "full/seven/4", "full/seven/5",
                        "full/seven/6", "full/seven/7"}) {
    put(k, "x");
  }

  // The folder's own marker was never written, yet it is planned and counted: a, b, s/ and s/c
  // make 4, and /f/d/ makes 5. The path also names the folder without its trailing slash.
  Json preview = call("rm", {{"path", "/f/d"}, {"recursive", true}, {"dry_run", true}});
  EXPECT_EQ(preview["data"], Json::parse(R"({"count":5,"cut":false,"dry_run":true,
      "paths":["/f/d/","/f/d/a","/f/d/b","/f/d/s/","/f/d/s/c"],"trash":[]})")) << preview.dump();
  EXPECT_EQ(preview["text"], "delete preview: 5 objects cut=false");
  Json file = call("rm", {{"path", "/f/one.txt"}, {"dry_run", true}});
  EXPECT_EQ(file["data"], Json::parse(R"({"count":1,"cut":false,"dry_run":true,"paths":["/f/one.txt"],"trash":[]})"));

  // This error carries two more fields than the usual ones: count is what was found, expected is
  // what the caller gave. Since the whole object is compared, both numbers must fit.
  Json mismatch = errors::error_object("Conflict", "expect_count mismatch; nothing deleted");
  mismatch["count"] = 1;
  mismatch["expected"] = 2;
  Json folder_mismatch = mismatch;
  folder_mismatch["count"] = 5;
  folder_mismatch["expected"] = 4;
  struct Case {
    Json args;
    Json error;
  };
  // Each case breaks one rule with the earlier ones met, or two rules to show which wins. A real
  // folder delete needs recursive and then expect_count, while a dry run does without the count.
  // The two limit messages differ because six has 6 entries, which pass until the marker makes 7,
  // and seven has too many entries by itself. A negative count fails while the arguments are
  // parsed, before the folder is looked at.
  const Case refusals[] = {
      {{{"path", "/"}}, error("OutsideWorkspace", "path is outside this workspace")},
      {{{"path", "/nope/x"}}, error("OutsideWorkspace", "path is outside this workspace")},
      // The mode is judged before the mount root.
      {{{"path", "/w"}}, error("ReadOnly", "mount does not permit deletion")},
      {{{"path", "/r/x"}}, error("ReadOnly", "mount does not permit deletion")},
      {{{"path", "/f"}}, error("InvalidPath", "cannot delete a mount root")},
      {{{"path", "/f/"}}, error("InvalidPath", "cannot delete a mount root")},
      {{{"path", "/f/missing.txt"}}, error("NotFound", "workspace object not found")},
      {{{"path", "/f/.tavik-trash/x"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "/f/d"}}, error("InvalidArgument", "folder delete requires recursive:true")},
      {{{"path", "/f/d/"}, {"recursive", true}},
       error("InvalidArgument", "folder delete requires expect_count including directory markers")},
      {{{"path", "/f/one.txt"}, {"expect_count", 2}}, mismatch},
      // The count check comes before the dry run.
      {{{"path", "/f/one.txt"}, {"expect_count", 2}, {"dry_run", true}}, mismatch},
      {{{"path", "/f/d"}, {"recursive", true}, {"expect_count", 4}}, folder_mismatch},
      // Six entries below the folder plus its own marker.
      {{{"path", "/f/six"}, {"recursive", true}, {"dry_run", true}},
       error("LimitReached", "object count exceeds rm_objects")},
      {{{"path", "/f/seven"}, {"recursive", true}, {"dry_run", true}},
       error("LimitReached", "folder exceeds rm_objects; narrow the path")},
      {{{"path", "/f/d"}, {"expect_count", -1}}, error("InvalidArgument", "invalid tool arguments")},
  };
  for (const Case& c : refusals) EXPECT_EQ(call("rm", c.args)["error"], c.error) << c.args.dump();
  // Nothing was deleted and no id was drawn.
  EXPECT_TRUE(exists("full/one.txt"));
  // Neither the refusals nor the dry runs above count as jobs, so even the first id is still
  // unknown.
  EXPECT_EQ(call("job", {{"id", "1"}})["error"]["code"], "NotFound");
}

TEST_F(JobTools, DryRunListsTheFirst200) {
  open();
  // The marker and 200 entries make 201 objects, one more than a preview lists.
  std::vector<std::string> keys{"full/big/"};
  for (int i = 0; i < 200; ++i) keys.push_back(fmt::format("full/big/{:03}", i));
  ASSERT_EQ(write_keys(client, keys), "");
  Json all = call("rm", {{"path", "/f/big/"}, {"recursive", true}, {"dry_run", true}});
  // The count is the full number even though the list is cut.
  EXPECT_EQ(all["data"]["count"], 201);
  EXPECT_EQ(all["data"]["cut"], true);
  ASSERT_EQ(all["data"]["paths"].size(), 200u);
  EXPECT_EQ(all["data"]["paths"][0], "/f/big/");
  // The marker takes index 0, so index 199 holds entry 198, and entry 199 is the one left out.
  EXPECT_EQ(all["data"]["paths"][199], "/f/big/198");
  ASSERT_EQ(write_keys(client, {"full/b200/"}), "");
  std::vector<std::string> fewer;
  // 199 entries and the marker make exactly 200, the largest folder that is listed in full and not
  // reported as cut.
  for (int i = 0; i < 199; ++i) fewer.push_back(fmt::format("full/b200/{:03}", i));
  ASSERT_EQ(write_keys(client, fewer), "");
  Json exact = call("rm", {{"path", "/f/b200"}, {"recursive", true}, {"dry_run", true}});
  EXPECT_EQ(exact["data"]["count"], 200);
  EXPECT_EQ(exact["data"]["cut"], false);
  EXPECT_EQ(exact["data"]["paths"].size(), 200u);
}

// Keys other clients wrote that no workspace path can name go with their
// folder, each to the trash under its stored key, as cp and mv take them.
TEST_F(JobTools, RmOfAFolderTakesKeysNoPathCanName) {
  open();
  // An empty segment, a dot-dot segment, a control character, an empty segment right below the
  // folder, and a very long name.
  const std::vector<std::string> odd = {"full/u/a//b", "full/u/x/../y", "full/u/del\x7f", "full/u//lead",
                                        "full/u/long/" + std::string(1030, 'k')};
  std::vector<std::string> keys = odd;
  keys.push_back("full/u/plain.txt");
  // Written to storage with the client, because a tool call would refuse such paths.
  ASSERT_EQ(write_keys(client, keys), "");

  Json preview = call("rm", {{"path", "/f/u"}, {"recursive", true}, {"dry_run", true}});
  // Five odd keys and plain.txt make 6; the folder's own marker, which nobody wrote, makes 7. The
  // delete below must be given this same number.
  ASSERT_EQ(preview["data"]["count"], 7) << preview.dump();
  EXPECT_EQ(preview["data"]["paths"][0], "/f/u/");
  EXPECT_NE(preview["data"]["paths"].dump().find(R"("/f/u/a//b")"), std::string::npos) << preview.dump();

  Json removed = call("rm", {{"path", "/f/u/"}, {"recursive", true}, {"expect_count", 7}});
  ASSERT_EQ(removed["data"]["status"], "completed") << removed.dump();
  EXPECT_EQ(removed["data"]["done"], 7);
  for (const std::string& k : keys) EXPECT_FALSE(exists(k)) << k.substr(0, 40);
  // Each went to the trash under its own key.
  std::set<std::string> trashed;
  for (const Json& t : removed["data"]["trash"]) trashed.insert(t.get<std::string>());
  // The set drops repeats, so two keys sharing one trash path would fall short of the bound. It is
  // a lower bound only, which leaves room for a receipt of the folder itself.
  EXPECT_GE(trashed.size(), keys.size()) << removed["data"]["trash"].dump();
  for (const std::string& k : odd) {
    // The mount maps /f to the prefix "full/", so only the part after it can appear in a trash
    // path. ends_with leaves open what the trash puts in front.
    const std::string below = k.substr(std::string("full/").size());
    EXPECT_TRUE(std::any_of(trashed.begin(), trashed.end(), [&](const std::string& t) { return t.ends_with(below); }))
        << below.substr(0, 40);
  }
}

TEST_F(JobTools, DeletionOrderPutsEveryObjectBeforeItsFolder) {
  std::vector<workspace::ParsedPath> paths;
  for (const char* p : {"/m/d/", "/m/d/a", "/m/d/b", "/m/d/s/", "/m/d/s/c"}) paths.push_back(*workspace::path::parse(p));
  // Sorts in place, here into the exact reverse of the listing order. A folder's key is a prefix
  // of the keys below it and sorts before them, so the reverse reaches the contents first and the
  // folder last.
  tools::jobs::deletion_sort(paths);
  EXPECT_EQ(tools::jobs::dry_run_paths(paths, 10),
            (std::vector<std::string>{"/m/d/s/c", "/m/d/s/", "/m/d/b", "/m/d/a", "/m/d/"}));
  // The list keeps the order it is given and takes the first entries, so the cut must come after
  // the sort.
  EXPECT_EQ(tools::jobs::dry_run_paths(paths, 2), (std::vector<std::string>{"/m/d/s/c", "/m/d/s/"}));
}

TEST_F(JobTools, RmMovesToTrashAndFinishedJobsAreAudited) {
  // The tests that read audit rows are the ones that open with true as the second argument.
  open({}, true);
  put("full/d/a", "1");
  put("full/d/s/", "");
  put("full/d/s/c", "3");
  put("full/m.txt", "move me");

  // The count is d/a, d/s/, d/s/c and the unwritten marker d/, 4 in all. session_call returns the
  // whole tool answer, with isError beside the structured content.
  Json removed = session_call(context, "rm", {{"path", "/f/d"}, {"recursive", true}, {"expect_count", 4}});
  ASSERT_FALSE(removed["isError"]) << removed.dump();
  const Json& data = removed["structuredContent"]["data"];
  EXPECT_EQ(data["status"], "completed");
  EXPECT_EQ(data["count"], 4);
  EXPECT_EQ(data["total"], 4);
  // For a delete, done and total count objects, not bytes.
  EXPECT_EQ(data["done"], 4);
  ASSERT_FALSE(data["trash"].empty()) << data.dump();
  for (const Json& t : data["trash"]) EXPECT_TRUE(t.get<std::string>().starts_with("/f/.tavik-trash/")) << t;
  for (const char* k : {"full/d/a", "full/d/s/", "full/d/s/c", "full/d/"}) EXPECT_FALSE(exists(k)) << k;

  Json moved = session_call(context, "mv", {{"from", "/f/m.txt"}, {"to", "/w/m.txt"}});
  ASSERT_FALSE(moved["isError"]) << moved.dump();
  // For the move, done is bytes again: "move me" has 7.
  EXPECT_EQ(moved["structuredContent"]["data"]["done"], 7);
  // The path is well formed, so the call is not refused up front: a job starts and fails, and that
  // leaves a row of its own below.
  Json failed = session_call(context, "cp", {{"from", "/f/gone.txt"}, {"to", "/w/x"}});
  ASSERT_TRUE(failed["isError"]);
  const std::string failed_code = failed["structuredContent"]["error"]["code"];

  auto rows = audit_rows(*context);
  std::map<std::string, AuditRow> by_tool;
  // A later row of the same name would replace an earlier one, so the check on the row count below
  // is needed to notice a repeat.
  for (AuditRow& r : rows) by_tool[r.tool] = r;
  // Three calls with two rows each: one for the call and one named ".completed" for the job's end.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(by_tool["rm"].result, "Ok");
  EXPECT_EQ(by_tool["rm.completed"].paths, R"(["/f/d"])");
  // A delete reports no bytes, although it handled 4 objects.
  EXPECT_EQ(by_tool["rm.completed"].bytes, 0);
  EXPECT_EQ(by_tool["rm.completed"].result, "Ok");
  // The column holds the same list the caller was given, as JSON text.
  EXPECT_EQ(by_tool["rm.completed"].trash, tools::json_text(data["trash"]));
  EXPECT_EQ(by_tool["mv.completed"].paths, R"(["/f/m.txt","/w/m.txt"])");
  EXPECT_EQ(by_tool["mv.completed"].bytes, 7);
  EXPECT_EQ(by_tool["mv.completed"].trash, "[]");
  EXPECT_EQ(by_tool["cp"].result, failed_code);
  // The failure shows up in both rows with the code the caller saw.
  EXPECT_EQ(by_tool["cp.completed"].result, failed_code);
}

// Fills the session's table with jobs that are already finished or still
// running, as a long session would have them.
void fill_table(WorkspaceContext& context, bool finished) {
  // The table is shared with the session's calls and jobs, so it is changed under its mutex.
  std::lock_guard lock(context.jobs_mutex);
  for (std::uint64_t n = 1; n <= tools::jobs::kMaxJobs; ++n) {
    auto job = std::make_shared<tools::jobs::Job>();
    job->number = n;
    job->progress = std::make_shared<workspace::jobs::JobProgress>();
    // A job without an outcome reads as running. No thread stands behind it, so it stays that way.
    if (finished) job->finish(tools::jobs::JobOutcome{tools::jobs::JobOutcome::Kind::Ok, {}});
    // The key is the job's number as text and has to agree with job->number.
    context.jobs[std::to_string(n)] = job;
  }
  // The counter must move past the ids just used, or the next job would draw one that is already
  // in the table.
  context.next_job_id = tools::jobs::kMaxJobs + 1;
}

// A job that does not reach a step boundary in time still leaves its row
// and its line; one that ended before the input did is not named.
TEST_F(JobTools, EndOfInputAccountsForJobsThatDoNotStop) {
  open({}, true);
  // Puts a job in the table with fixed progress, 4 of 9, and no thread to carry it on. It is built
  // completely before the lock is taken, so the table never holds a half-filled one.
  auto add = [&](const char* id, std::uint64_t n, bool finished) {
    auto job = std::make_shared<tools::jobs::Job>();
    job->number = n;
    job->tool = "cp";
    job->paths = {"/f/a/", "/w/b/"};
    job->progress = std::make_shared<workspace::jobs::JobProgress>();
    job->progress->total.store(9);
    job->progress->done.store(4);
    if (finished) job->finish(tools::jobs::JobOutcome{tools::jobs::JobOutcome::Kind::Ok, {}});
    std::lock_guard lock(context->jobs_mutex);
    context->jobs[id] = job;
    return job;
  };
  add("1", 1, true);
  auto stuck = add("2", 2, false);
  // Cancelling only sets a flag that a working job would notice at its next step. Nothing works on
  // job 2, so the flag is set and the job still does not end.
  tools::jobs::cancel_running_jobs(*context);
  EXPECT_TRUE(stuck->progress->cancelled());
  // Waits until the deadline for the jobs to stop, then describes and audits those that have not.
  // The short 50 ms is always used up here, because job 2 cannot finish.
  const std::string line =
      tools::jobs::settle_abandoned_jobs(*context, std::chrono::steady_clock::now() + 50ms);
  EXPECT_EQ(line, "input ended while jobs ran: job 2 cp /f/a/ /w/b/ still stopping 4/9. Partial work remains where named.");
  auto rows = audit_rows(*context);
  // One row, for job 2. Job 1 had finished before and gets none from this call.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "cp.completed");
  EXPECT_EQ(rows[0].result, "Cancelled");
  // The bytes are the progress at the time it was given up, the 4 stored above.
  EXPECT_EQ(rows[0].bytes, 4);
  EXPECT_EQ(rows[0].paths, R"(["/f/a/","/w/b/"])");
  // Nothing ran: nothing to say.
  {
    // The block ends the lock before the table is looked at again. Only the finished job 1 is left
    // then, so there is no line to report.
    std::lock_guard lock(context->jobs_mutex);
    context->jobs.erase("2");
  }
  EXPECT_EQ(tools::jobs::settle_abandoned_jobs(*context, std::chrono::steady_clock::now()), "");
}

TEST_F(JobTools, AFullTableForgetsTheOldestFinishedJobs) {
  open();
  put("full/a.txt", "alpha");
  fill_table(*context, true);
  Json copied = call("cp", {{"from", "/f/a.txt"}, {"to", "/f/b.txt"}});
  // The table held ids 1 to 1024, so the new job takes 1025. Room for it comes from dropping the
  // lowest finished id and no more: 1 is gone and 2 still answers.
  EXPECT_EQ(copied["data"]["id"], "1025") << copied.dump();
  EXPECT_EQ(call("job", {{"id", "1"}})["error"], error("NotFound", "job not found in this session"));
  EXPECT_EQ(call("job", {{"id", "2"}})["data"]["status"], "completed");
  EXPECT_EQ(call("job", {{"id", "1025"}})["data"]["status"], "completed");
  EXPECT_EQ(context->jobs.size(), tools::jobs::kMaxJobs);

  // Only a table of jobs that are all still running refuses, before any
  // other check, while the job tool keeps answering.
  open();
  fill_table(*context, false);
  const Json limit = error("LimitReached", "session job limit reached; start a new session");
  EXPECT_EQ(call("cp", {{"from", "/f/a.txt"}, {"to", "/f/c.txt"}})["error"], limit);
  // /nope would be refused as outside the workspace; that the limit is reported instead shows that
  // it is checked first. The dry run below is stopped as well, although it starts no job.
  EXPECT_EQ(call("mv", {{"from", "/nope"}, {"to", "/f/c.txt"}})["error"], limit);
  EXPECT_EQ(call("rm", {{"path", "/f/a.txt"}, {"dry_run", true}})["error"], limit);
  EXPECT_EQ(call("job", {{"id", "1024"}})["data"]["status"], "running");
  EXPECT_EQ(call("job", {{"id", "1024"}, {"action", "cancel"}})["data"]["status"], "cancelling");
}

TEST_F(JobTools, CancelReachesACopyThatHoldsEveryPermit) {
  FaultProxy proxy(srv.host);
  workspace::Mount f = mount("f", "full", workspace::MountMode::Full);
  f.profile.endpoint = proxy.endpoint();
  workspace::agent_config::Limits limits;
  // With one permit for requests to storage, a single held request is enough to block any other
  // that needs one.
  limits.backend_concurrency = 1;
  open({f}, false, limits);
  for (const char* k : {"full/src/1", "full/src/2", "full/src/3", "full/src/4"}) put(k, "12345");
  // Queued after the files are written, so that the held PUT is the copy's first and not one of
  // the setup's.
  proxy.push(FaultProxy::Fault::Held, 1, "PUT");

  // Through the session: the copy holds the only request permit while it
  // waits inline, and the job calls must still get through.
  auto ctx = context;
  Json copy_result;
  // The copy blocks inside its call, so it needs a thread of its own. That thread writes
  // copy_result, which must not be read before the join.
  std::thread copy_call([&copy_result, ctx] {
    copy_result = session_call(ctx, "cp", {{"from", "/f/src/"}, {"to", "/f/dst/"}});
  });
  // Must not be an ASSERT: leaving the test here would destroy a thread that was not joined, and
  // that ends the whole program.
  EXPECT_TRUE(proxy.wait_seen("PUT")) << "the copy never reached storage";
  auto job = [&](Json args) { return session_call(ctx, "job", std::move(args))["structuredContent"]; };
  EXPECT_EQ(job({{"id", "1"}})["data"]["status"], "running");
  EXPECT_EQ(job({{"id", "1"}, {"action", "cancel"}})["data"]["status"], "cancelling");
  // Released only after the cancel has been accepted, so the copy finds the request as soon as its
  // held PUT returns. The other way round it could finish first.
  proxy.release_held();
  copy_call.join();

  const char* partial = "Partial work remains; inspect /f/dst/ and trash receipts";
  const Json& answered = copy_result["structuredContent"]["data"];
  // Answered inline, or after the wait with the id when the machine is slow.
  EXPECT_EQ(answered["id"], "1") << copy_result.dump();
  // A slow machine may still show the job as running or cancelling here, and then partial work is
  // not checked until the job has ended.
  if (answered["status"] == "cancelled") {
    EXPECT_EQ(answered["partial_work"], partial);
  }
  Json ended = until_ended("1", [&](const Json& a) { return job(a); });
  EXPECT_EQ(ended["data"]["status"], "cancelled") << ended.dump();
  EXPECT_EQ(ended["data"]["error"], error("Cancelled", "job cancelled; partial work remains"));
  EXPECT_EQ(ended["data"]["partial_work"], partial);
  // Four files of 5 bytes make 20, so anything less shows that the copy stopped early. The check
  // on the last file's key below says the same from the storage side.
  EXPECT_LT(ended["data"]["done"].get<std::uint64_t>(), 20u);
  EXPECT_FALSE(exists("full/dst/4"));
}

// A job that outlives the inline wait: the call answers with its id once the
// time is up, and the job goes on to its end.
TEST_F(JobTools, CallAnswersWithTheRunningJobWhenTheWaitRunsOut) {
  FaultProxy proxy(srv.host);
  workspace::Mount f = mount("f", "full", workspace::MountMode::Full);
  f.profile.endpoint = proxy.endpoint();
  open({f});
  put("full/a.txt", "alpha");
  // Holding the one PUT the copy needs keeps the job from ending, so the inline wait is sure to
  // run out however fast the machine is.
  proxy.push(FaultProxy::Fault::Held, 1, "PUT");

  Json copied = call("cp", {{"from", "/f/a.txt"}, {"to", "/f/b.txt"}});
  EXPECT_EQ(copied["data"]["id"], "1") << copied.dump();
  // The call has to come back while the PUT is still held; if it waited for the job, the release
  // below would never be reached.
  EXPECT_EQ(copied["data"]["status"], "running") << copied.dump();
  proxy.release_held();
  // The job was not dropped with the call: it ends with all 5 bytes done, just like one answered
  // inline.
  EXPECT_EQ(until_ended("1")["data"], status("1", "completed", 5, 5));
  EXPECT_EQ(body("full/b.txt"), "alpha");
}

}  // namespace
}  // namespace orvo::test
