// write and edit on moto through the workspace file system: create-only
// by default, overwrite and etag guards, the trash copy on full mounts,
// exact replacement with its counts and caps, and the refusals in the
// order the tools check them. On RGW, the changing tools with their trash,
// read back with rclone.

#include "db/open.h"
#include "tool_fixture.h"

#include "support/process.h"
#include "support/rgw.h"

namespace orvo::test {
namespace {

using workspace::MountMode;

// write and edit share this sentence. For write it also covers a path that names no object, such
// as a folder with its trailing slash or the bare mount /w.
const char* kInvalidPath = "use /<mount>/<key>; traversal, empty segments and reserved trash paths are refused";

// Takes every quote off both ends: "\"abc\"" becomes abc, and a bare etag comes back as it was.
// Both loops end on an empty string. Callers pass a Json value, which converts to std::string and
// throws if it is not a string, so a null etag ends the test here.
std::string unquoted(std::string etag) {
  while (etag.starts_with('"')) etag.erase(0, 1);
  while (etag.ends_with('"')) etag.pop_back();
  return etag;
}

// The inherited constructors let ToolsOnRgw run the same helpers against another server. etag_of
// asks the stat tool rather than the storage, so the tests guard their writes with the same value
// that a client would hold.
struct WriteEditTools : ToolWorkspace {
  using ToolWorkspace::ToolWorkspace;
  // The etag that stat reports now.
  Json etag_of(const std::string& path) { return call("stat", {{"path", path}})["data"]["etag"]; }
};

// One key goes through the modes in turn, from "hello" to "v2" to "v3", and each step relies on
// what the one before left. body reads the object from storage under the mount's prefix, so the
// outcome is not taken from the tool's own answer.
TEST_F(WriteEditTools, WriteModes) {
  open();
  Json made = call("write", {{"path", "/w/new.txt"}, {"content", "hello"}});
  ASSERT_TRUE(made["ok"]) << made.dump();
  const Json& d = made["data"];
  EXPECT_EQ(d["bytes"], 5);
  EXPECT_EQ(d["path"], "/w/new.txt");
  EXPECT_EQ(d["trash"], Json::array());
  ASSERT_TRUE(d["etag"].is_string());
  // The etag in the answer is the one stat reports, so a caller can guard its next write with it
  // without another stat.
  EXPECT_EQ(d["etag"], etag_of("/w/new.txt"));
  EXPECT_EQ(d["strength"], "strong");
  EXPECT_EQ(made["text"], "wrote /w/new.txt 5 B etag=" + d["etag"].dump() + " strength=strong");
  EXPECT_EQ(body("rw/new.txt"), "hello");

  // Create-only refuses an existing object and leaves it alone.
  Json again = call("write", {{"path", "/w/new.txt"}, {"content", "other"}});
  // Code and message are compared one by one because a Conflict can carry more, such as the
  // current_etag in the case of the absent key below.
  EXPECT_EQ(again["error"]["code"], "Conflict");
  EXPECT_EQ(again["error"]["message"], "already exists; pass overwrite:true or if_match");
  EXPECT_EQ(body("rw/new.txt"), "hello");

  Json replaced = call("write", {{"path", "/w/new.txt"}, {"content", "v2"}, {"overwrite", true}});
  ASSERT_TRUE(replaced["ok"]) << replaced.dump();
  EXPECT_EQ(replaced["data"]["strength"], "strong");
  EXPECT_EQ(replaced["data"]["trash"], Json::array());  // a write mount keeps no copy
  EXPECT_EQ(body("rw/new.txt"), "v2");

  // if_match compares without quotes.
  const std::string bare = unquoted(replaced["data"]["etag"]);
  // bare is the etag of "v2". This write succeeds and replaces that version, so the same value is
  // stale for the next call, which must be refused and leave "v3" in place.
  Json guarded = call("write", {{"path", "/w/new.txt"}, {"content", "v3"}, {"if_match", bare}});
  ASSERT_TRUE(guarded["ok"]) << guarded.dump();
  EXPECT_EQ(body("rw/new.txt"), "v3");
  Json stale = call("write", {{"path", "/w/new.txt"}, {"content", "v4"}, {"if_match", bare}});
  EXPECT_EQ(stale["error"]["code"], "Conflict");
  EXPECT_EQ(body("rw/new.txt"), "v3");
  // With if_match, a key that has no object is a Conflict with a null current_etag, not NotFound:
  // the version the caller expects is not there.
  EXPECT_EQ(call("write", {{"path", "/w/absent.txt"}, {"content", "x"}, {"if_match", "abc"}})["error"],
            Json::parse(R"({"code":"Conflict","current_etag":null,"message":"changed since read; current_etag is null"})"));

  // Zero bytes are content like any other, and overwrite:true also works for a key that does not
  // exist yet.
  Json empty = call("write", {{"path", "/w/empty.txt"}, {"content", ""}, {"overwrite", true}});
  EXPECT_EQ(empty["data"]["bytes"], 0);
  EXPECT_EQ(body("rw/empty.txt"), "");

  // On a full mount the replaced version is kept in the workspace trash.
  put("full/keep.txt", "old");
  Json kept = call("write", {{"path", "/f/keep.txt"}, {"content", "new"}, {"overwrite", true}});
  ASSERT_TRUE(kept["ok"]) << kept.dump();
  ASSERT_EQ(kept["data"]["trash"].size(), 1u);
  const std::string trash = kept["data"]["trash"][0];
  EXPECT_TRUE(trash.starts_with("/f/.tavik-trash/")) << trash;
  EXPECT_TRUE(trash.ends_with("/keep.txt")) << trash;
  // The trash path is a tool path. substr(3) drops the leading "/f/", and "full/" puts the mount's
  // prefix in its place, which gives the key in the bucket.
  EXPECT_EQ(body("full/" + trash.substr(3)), "old");
  // The trash copy belongs to a replaced version. With overwrite:true on a new key there is none,
  // so the list is empty on a full mount too.
  EXPECT_EQ(call("write", {{"path", "/f/fresh.txt"}, {"content", "x"}, {"overwrite", true}})["data"]["trash"],
            Json::array());

  struct Case {
    Json args;
    Json error;
  };
  // if_match and overwrite exclude each other whatever their values. A missing content and one of
  // the wrong type have different messages, "yes" is not taken for true, and old is unknown here
  // although edit accepts it.
  const Case refusals[] = {
      {{{"path", "/w/new.txt"}, {"content", "x"}, {"if_match", "e"}, {"overwrite", true}},
       error("InvalidArgument", "choose if_match or overwrite, not both")},
      {{{"path", "/w/dir/"}, {"content", "x"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "/w"}, {"content", "x"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "/w/../x"}, {"content", "x"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "/r/x.txt"}, {"content", "x"}}, error("ReadOnly", "mount does not permit this operation")},
      {{{"path", "/nope/x.txt"}, {"content", "x"}}, error("OutsideWorkspace", "path is outside this workspace")},
      {{{"path", "/w/x.txt"}}, error("InvalidArgument", "missing required argument")},
      {{{"path", "/w/x.txt"}, {"content", 1}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/w/x.txt"}, {"content", "x"}, {"overwrite", "yes"}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/w/x.txt"}, {"content", "x"}, {"old", "y"}}, error("InvalidArgument", "unknown argument for this tool")},
  };
  for (const Case& c : refusals) EXPECT_EQ(call("write", c.args)["error"], c.error) << c.args.dump();
}

TEST_F(WriteEditTools, EditReplacesExactText) {
  open();
  // 22 bytes with three times "one" and once "two". Replacing "two" by "2" takes two away, hence
  // the 20 below.
  put("rw/e.txt", "one two one three one\n");
  Json single = call("edit", {{"path", "/w/e.txt"}, {"old", "two"}, {"new", "2"}});
  ASSERT_TRUE(single["ok"]) << single.dump();
  EXPECT_EQ(body("rw/e.txt"), "one 2 one three one\n");
  const Json& d = single["data"];
  EXPECT_EQ(d["replacements"], 1);
  EXPECT_EQ(d["bytes"], 20);
  EXPECT_EQ(d["trash"], Json::array());
  EXPECT_EQ(d["etag"], etag_of("/w/e.txt"));
  EXPECT_EQ(single["text"], "edited /w/e.txt 20 B etag=" + d["etag"].dump() + " strength=" + d["strength"].get<std::string>());

  // Without replace_all the old text must occur exactly once. The refusal reports how many there
  // were, and the next call still finds all three.
  EXPECT_EQ(call("edit", {{"path", "/w/e.txt"}, {"old", "one"}, {"new", "1"}})["error"],
            Json::parse(R"({"code":"InvalidArgument","count":3,"message":"old text is not unique; use replace_all:true"})"));
  // An empty new text deletes. The spaces around each "one" stay, which is why the result has a
  // leading space and a double one.
  Json all = call("edit", {{"path", "/w/e.txt"}, {"old", "one"}, {"new", ""}, {"replace_all", true}});
  EXPECT_EQ(all["data"]["replacements"], 3);
  EXPECT_EQ(body("rw/e.txt"), " 2  three \n");
  // replace_all does not require several matches; one is enough.
  EXPECT_EQ(call("edit", {{"path", "/w/e.txt"}, {"old", "three"}, {"new", "3"}, {"replace_all", true}})["data"]
                ["replacements"],
            1);

  // Occurrences do not overlap.
  put("rw/aaa.txt", "aaa");
  // The match at 0 uses up two letters, and the search goes on at 2, where a single "a" is left.
  // That makes one occurrence, so no replace_all is needed. Counting overlaps would find two and
  // refuse the edit.
  EXPECT_TRUE(call("edit", {{"path", "/w/aaa.txt"}, {"old", "aa"}, {"new", "b"}})["ok"]);
  EXPECT_EQ(body("rw/aaa.txt"), "ba");

  // The initial read may be guarded, with or without quotes.
  const Json etag = etag_of("/w/aaa.txt");
  EXPECT_TRUE(call("edit", {{"path", "/w/aaa.txt"}, {"old", "b"}, {"new", "c"}, {"if_match", unquoted(etag)}})["ok"]);
  // The edit above changed the object, so etag is now out of date. The refusal has to name the
  // current one, read here before the next attempt.
  const Json now = etag_of("/w/aaa.txt");
  EXPECT_EQ(call("edit", {{"path", "/w/aaa.txt"}, {"old", "c"}, {"new", "d"}, {"if_match", etag}})["error"],
            errors::conflict(now.get<std::string>(), true));
  EXPECT_EQ(body("rw/aaa.txt"), "ca");

  // A full mount keeps the edited version.
  put("full/e.txt", "before\n");
  // The trash holds the text from before the edit, the same as for an overwrite by write.
  Json kept = call("edit", {{"path", "/f/e.txt"}, {"old", "before"}, {"new", "after"}});
  ASSERT_EQ(kept["data"]["trash"].size(), 1u) << kept.dump();
  EXPECT_EQ(body("full/" + kept["data"]["trash"][0].get<std::string>().substr(3)), "before\n");
}

TEST_F(WriteEditTools, EditRefusalsInOrder) {
  workspace::agent_config::Limits limits;
  // Small enough that a file of 10 bytes sits exactly on the cap and one of 11 is just over it.
  limits.max_read_bytes = 10;
  open({}, false, limits);
  put("rw/ten.txt", "0123456789");
  put("rw/eleven.txt", "0123456789a");
  // The explicit length keeps the zero byte and what follows it.
  put("rw/bin.dat", std::string("a\0b", 3));
  put("rw/bad.txt", "a\xFF");
  put("rw/dir/inner.txt", "x");
  put("ro/r.txt", "read only");

  // Exactly max_read_bytes may be edited; a result above it is not written.
  EXPECT_TRUE(call("edit", {{"path", "/w/ten.txt"}, {"old", "0"}, {"new", "A"}})["ok"]);
  // One letter more makes 11 bytes. The error states the size of the result, not that of the file,
  // and the body check shows that the earlier text is still stored.
  EXPECT_EQ(call("edit", {{"path", "/w/ten.txt"}, {"old", "A"}, {"new", "AB"}})["error"], errors::too_large(11));
  EXPECT_EQ(body("rw/ten.txt"), "A123456789");

  struct Case {
    Json args;
    Json error;
  };
  // Each row is reached only if the checks before it pass, so the rows also fix their order. A
  // zero byte and the invalid UTF-8 in bad.txt both count as binary. The if_match row takes the
  // etag while the table is built, after the one successful edit above. It stays right because no
  // row changes ten.txt.
  const Case cases[] = {
      {{{"path", "/w/eleven.txt"}, {"old", "0"}, {"new", "x"}}, errors::too_large(11)},
      {{{"path", "/w/dir/"}, {"old", "x"}, {"new", "y"}}, error("InvalidArgument", "edit requires a file")},
      {{{"path", "/w/none.txt"}, {"old", "x"}, {"new", "y"}}, error("NotFound", "workspace object not found")},
      {{{"path", "/w/bin.dat"}, {"old", "a"}, {"new", "y"}},
       error("InvalidArgument", "binary files cannot be edited; use share")},
      // The dispatcher refuses an empty old before the tool runs.
      {{{"path", "/w/bin.dat"}, {"old", ""}, {"new", "y"}}, error("InvalidArgument", "old must not be empty")},
      {{{"path", "/w/bad.txt"}, {"old", "a"}, {"new", "y"}},
       error("InvalidArgument", "binary files cannot be edited; use share")},
      {{{"path", "/w/ten.txt"}, {"old", ""}, {"new", "y"}}, error("InvalidArgument", "old must not be empty")},
      {{{"path", "/w/ten.txt"}, {"old", "zz"}, {"new", "y"}}, error("NotFound", "old text was not found")},
      {{{"path", "/w/ten.txt"}, {"old", "1"}}, error("InvalidArgument", "missing required argument")},
      {{{"path", "/w/ten.txt"}, {"old", "1"}, {"new", "2"}, {"replace_all", 1}},
       error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/w/ten.txt"}, {"old", "1"}, {"new", "2"}, {"if_match", "nope"}},
       errors::conflict(etag_of("/w/ten.txt").get<std::string>(), true)},
      {{{"path", "/w/ten.txt"}, {"old", "1"}, {"new", "2"}, {"content", "x"}},
       error("InvalidArgument", "unknown argument for this tool")},
      // A read mount refuses only at the write, after the text checks.
      {{{"path", "/r/r.txt"}, {"old", "zz"}, {"new", "y"}}, error("NotFound", "old text was not found")},
      {{{"path", "/r/r.txt"}, {"old", "read"}, {"new", "y"}}, error("ReadOnly", "mount does not permit this operation")},
      {{{"path", "/w/.tavik-trash/x"}, {"old", "a"}, {"new", "b"}}, error("InvalidPath", kInvalidPath)},
  };
  for (const Case& c : cases) EXPECT_EQ(call("edit", c.args)["error"], c.error) << c.args.dump();
  // The last word on the read mount: the edit whose text did match was refused before anything was
  // stored.
  EXPECT_EQ(body("ro/r.txt"), "read only");
}

// A decomposed spelling of a stored key is written through, not refused.
TEST_F(WriteEditTools, DecomposedPaths) {
  open();
  // The stored name has é as one character (C3 A9). The call spells it as e followed by a
  // combining accent (CC 81), and the edit must land on this same key.
  put("rw/caf\xC3\xA9.txt", "abc");
  Json edited = call("edit", {{"path", "/w/cafe\xCC\x81.txt"}, {"old", "b"}, {"new", "B"}});
  ASSERT_TRUE(edited["ok"]) << edited.dump();
  EXPECT_EQ(body("rw/caf\xC3\xA9.txt"), "aBc");
}

// What the agent's writes leave in the index and the change journal, row
// for row: folder totals kept, the trash copy of a replaced object left out.
TEST_F(WriteEditTools, WritesLeaveTheirIndexAndJournalRows) {
  open({}, true);
  // put writes to storage directly and not through a tool, so it adds no journal row; old.txt
  // enters the index through the overwrite below.
  put("full/old.txt", "before");
  ASSERT_TRUE(call("write", {{"path", "/f/a/new.txt"}, {"content", "hello"}})["ok"]);
  ASSERT_TRUE(call("write", {{"path", "/f/old.txt"}, {"content", "replaced"}, {"overwrite", true}})["ok"]);
  ASSERT_TRUE(call("edit", {{"path", "/f/a/new.txt"}, {"old", "hello"}, {"new", "hi"}})["ok"]);
  ASSERT_TRUE(call("write", {{"path", "/w/w.txt"}, {"content", "w"}})["ok"]);
  // Returns the first column of each row as text, which is why the queries join their columns with
  // ||. In SQLite a NULL makes the whole joined text NULL, so columns that may be NULL go through
  // IS NULL or IFNULL. Each query opens its own connection and so sees what the tools have
  // committed.
  auto rows = [&](const char* query) {
    std::vector<std::string> out;
    auto c = db::open_connection(db_path);
    EXPECT_TRUE(c) << c.error().full();
    auto st = c->prepare(query);
    EXPECT_TRUE(st) << st.error().full();
    for (;;) {
      auto row = st->step();
      EXPECT_TRUE(row);
      // An error and the end of the rows both stop the loop; the expectation above tells them
      // apart.
      if (!row || !*row) return out;
      out.emplace_back(st->text(0));
    }
  };
  EXPECT_EQ(rows("SELECT id || ' ' || (indexed_at IS NULL) || ' ' || gen || ' ' || totals_exact FROM namespaces ORDER BY id"),
            (std::vector<std::string>{"1 1 0 0"}));
  // After the namespace and the path come listed_at IS NULL, seen_gen, bytes, files and folders.
  // full/ has 8 bytes of "replaced" and 2 of "hi", so 10 bytes in 2 files and 1 folder. The root
  // adds rw/w.txt: 11 bytes, 3 files, 3 folders. The edit from 5 bytes to 2 must lower the totals,
  // not add to them. The root's path is empty, hence the two spaces.
  EXPECT_EQ(rows("SELECT ns || ' ' || path || ' ' || (listed_at IS NULL) || ' ' || seen_gen || ' ' || bytes || ' ' || "
                 "files || ' ' || folders FROM dirs ORDER BY ns, path"),
            (std::vector<std::string>{"1  1 0 11 3 3", "1 full/ 1 0 10 2 1", "1 full/a/ 1 0 2 1 0", "1 rw/ 1 0 1 1 0"}));
  // Folders are rows of their parent with is_dir 1, size 0 and no modified time. Files have a time
  // but a NULL etag, shown as "-". The overwrite of old.txt left a trash copy in storage, yet no
  // .tavik-trash row appears here.
  EXPECT_EQ(rows("SELECT d.ns || ' ' || d.path || o.name || ' ' || o.is_dir || ' ' || o.size || ' ' || "
                 "(o.modified IS NULL) || ' ' || IFNULL(o.etag, '-') || ' ' || o.seen_gen || ' ' || o.unsorted "
                 "FROM objects o JOIN dirs d ON o.dir = d.id ORDER BY d.ns, d.path, o.name"),
            (std::vector<std::string>{"1 full 1 0 1 - 0 0", "1 rw 1 0 1 - 0 0", "1 full/a 1 0 1 - 0 0",
                                      "1 full/old.txt 0 8 0 - 0 0", "1 full/a/new.txt 0 2 0 - 0 0",
                                      "1 rw/w.txt 0 1 0 - 0 0"}));
  // In the order of the calls. The edit is recorded as a write, so full/a/new.txt is there twice,
  // and the trash copies add no rows.
  EXPECT_EQ(rows("SELECT ns || ' ' || kind || ' ' || path FROM changes ORDER BY id"),
            (std::vector<std::string>{"1 write full/a/new.txt", "1 write full/old.txt", "1 write full/a/new.txt",
                                      "1 write rw/w.txt"}));
}

// Runs the same helpers on RGW. cat reads through rclone, a client that shares no code with the
// tools, and takes the full key in the bucket. Any failure gives "<missing>", which cannot be
// confused with an empty object.
struct ToolsOnRgw : WriteEditTools {
  ToolsOnRgw() : WriteEditTools(rgw()) {}
  std::string cat(const std::string& key) {
    auto r = test::run({"rclone", "cat", "t:" + bucket + "/" + key}, rclone_env(srv));
    return r.exit_code == 0 ? r.out : "<missing>";
  }
};

// doc.txt goes from "one two" to "one three", "one 4", "one four" and "1 four", with a refused
// create in between that must leave no trace. The folder steps after that use their own keys under
// full/src.
TEST_F(ToolsOnRgw, WriteEditCopyMoveAndRemoveKeepTheTrash) {
  open();
  ASSERT_TRUE(call("write", {{"path", "/f/doc.txt"}, {"content", "one two"}})["ok"]);
  EXPECT_EQ(call("write", {{"path", "/f/doc.txt"}, {"content", "x"}})["error"]["code"], "Conflict");
  Json over = call("write", {{"path", "/f/doc.txt"}, {"content", "one three"}, {"overwrite", true}});
  ASSERT_EQ(over["data"]["trash"].size(), 1u) << over.dump();
  EXPECT_EQ(cat("full/" + over["data"]["trash"][0].get<std::string>().substr(3)), "one two");
  EXPECT_EQ(cat("full/doc.txt"), "one three");

  // The guarded writes: if_match with the ETag bare and as stat gave it,
  // and edit, which writes only over the version it read.
  Json bare = call("write", {{"path", "/f/doc.txt"}, {"content", "one 4"}, {"if_match", unquoted(etag_of("/f/doc.txt"))}});
  EXPECT_TRUE(bare["ok"]) << bare.dump();
  Json guarded = call("write", {{"path", "/f/doc.txt"}, {"content", "one four"}, {"if_match", etag_of("/f/doc.txt")}});
  EXPECT_TRUE(guarded["ok"]) << guarded.dump();
  Json edited = call("edit", {{"path", "/f/doc.txt"}, {"old", "one"}, {"new", "1"}});
  EXPECT_TRUE(edited["ok"]) << edited.dump();
  // An edit replaces a version as well, so the full mount keeps a copy of it.
  EXPECT_EQ(edited["data"]["trash"].size(), 1u) << edited.dump();
  EXPECT_EQ(cat("full/doc.txt"), "1 four");
  EXPECT_EQ(call("write", {{"path", "/f/doc.txt"}, {"content", "x"}, {"if_match", "0000"}})["error"]["code"], "Conflict");

  put("full/src/a.txt", "alpha");
  put("full/src/sub/b.txt", "beta");
  // Both paths end in a slash, so the folder is copied with its subfolder. The copy is on another
  // mount and must outlast the mv and rm that empty the source.
  EXPECT_EQ(call("cp", {{"from", "/f/src/"}, {"to", "/w/copy/"}})["data"]["status"], "completed");
  EXPECT_EQ(call("mv", {{"from", "/f/src/sub/b.txt"}, {"to", "/f/moved.txt"}})["data"]["status"], "completed");
  Json removed = call("rm", {{"path", "/f/src"}, {"recursive", true}, {"expect_count", 2}});
  EXPECT_EQ(removed["data"]["status"], "completed") << removed.dump();
  ASSERT_FALSE(removed["data"]["trash"].empty()) << removed.dump();
  std::set<std::string> live;
  // The tree lists folders too, with a trailing slash. Trash entries are set aside here because
  // part of their path is not known in advance.
  for (const auto& k : rclone_tree(srv, bucket)) {
    if (!k.starts_with("full/.tavik-trash/")) live.insert(k);
  }
  // The sets must be equal, so a leftover under full/src/ fails as surely as a missing copy.
  EXPECT_EQ(live, (std::set<std::string>{"full/", "full/doc.txt", "full/moved.txt", "rw/", "rw/copy/", "rw/copy/a.txt",
                                         "rw/copy/sub/", "rw/copy/sub/b.txt"}));
  EXPECT_EQ(cat("rw/copy/sub/b.txt"), "beta");
  EXPECT_EQ(cat("full/moved.txt"), "beta");
  // What rm took is in the trash.
  bool kept_alpha = false;
  // Just the end of the key is compared, since the part between the trash folder and the original
  // path varies.
  for (const auto& k : rclone_tree(srv, bucket, "full/.tavik-trash")) kept_alpha |= k.ends_with("src/a.txt");
  EXPECT_TRUE(kept_alpha);
}

}  // namespace
}  // namespace orvo::test
