// Saving edited previews, the unsaved-changes prompt and sharing, on a
// browser of a moto bucket (the save and its conflict also of an RGW
// bucket) with a real metadata database file, through the real save job.
// Other clients' writes come from rclone.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <chrono>
#include <optional>
#include <string>

#include "browser/data.h"
#include "browser/operations_fixture.h"
#include "browser/navigation.h"
#include "preview/edit_bindings.h"
#include "preview/open.h"
#include "preview/panel.h"
#include "preview/save.h"
#include "preview/share.h"
#include "preview/unsaved.h"
#include "code_editor/code_editor.h"
#include "framework/prompt.h"
#include "runtime/run_on_core.h"
#include "storage/objects.h"
#include "webview/fake_webview.h"
#include "preview/preview.h"
#include "support/process.h"
#include "support/rgw.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using preview::load::has_unsaved_edits;

std::string status(const Browser& b) { return text_of(b.status.text); }

// Prompts are recorded instead of shown, and web views come from a fake, so tests can answer
// questions themselves and need no web engine.
struct PreviewSave : OperationsFixture {
  ui::ScopedRecordedPrompts prompts;
  webview::FakeBackend fake;
  PreviewSave() { webview::set_backend(fake.backend()); }
  explicit PreviewSave(const test::S3Server& server) : OperationsFixture(server) { webview::set_backend(fake.backend()); }
  // The backend is set globally and the fake dies with this fixture, so the real one is put back
  // for later tests.
  ~PreviewSave() override { webview::set_backend(webview::webengine_backend()); }

  storage::ObjectMeta stat(const std::string& key) {
    auto m = runtime::run_on_core([c = direct, key] { return storage::stat(c, key); }).wait();
    // The streamed text is evaluated only when the check fails, so error() is not called on a good
    // result. After a failure the caller gets empty metadata and the test goes on.
    EXPECT_TRUE(m) << key << ": " << m.error().full();
    return m ? *m : storage::ObjectMeta{};
  }
  Entry listed(const std::string& path) { return test::stat_entry(direct, path); }
  // Opens `path` in the pane through the real load, then, with `edited`,
  // turns edit mode on and types it.
  void show(Browser& b, const std::string& path, std::optional<std::string> edited = std::nullopt) {
    // Looked up outside ui::update, so the entry carries the version stored at this moment.
    const Entry e = listed(path);
    ui::update(b, [&](Browser& x) {
      x.layout.inspector_open = true;
      preview::load::open_preview(preview::PaneWork(x), e, false);
    });
    // In a helper, ASSERT leaves only the helper: the calling test goes on after a failed load.
    ASSERT_TRUE(test::pump_until([&] { return !b.preview.loading; }));
    if (edited) {
      // Typing starts only once the editor holds the stored text. Edit mode comes before set_text,
      // because text that differs counts as unsaved only while editing.
      ASSERT_EQ(b.preview.editor->text(), body(path));
      ui::update(b, [&](Browser& x) {
        preview::on_edit_click(preview::Pane(x));
        x.preview.editor->set_text(*edited);
      });
    }
  }
  // The header's control `label`, clicked.
  void header_click(Browser& b, std::string_view label) {
    // Looks the control up among those the header offers in its present state, so a click on a
    // control that is not there fails the test. It returns after the first match, since the click
    // may change the set of controls.
    for (auto& c : preview::header_controls(preview::PaneLook(b))) {
      if (c.label != label) continue;
      ui::update(b, [&](Browser& x) { c.click(x); });
      return;
    }
    ADD_FAILURE() << "no header control " << label;
  }
  // rcat stores its standard input as the object. The object gets a new version that the pane
  // knows nothing of, which is how the tests provoke a conflict.
  void rclone_write(const std::string& key, const std::string& content) {
    auto r = test::run({"rclone", "rcat", "t:" + bucket + "/" + key}, test::rclone_env(srv), content);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::int64_t indexed_at(std::int64_t ns) {
    return sql("SELECT indexed_at FROM namespaces WHERE id = " + std::to_string(ns));
  }
  // Moves the time far ahead and waits until the write is done. A smaller value later on shows
  // that the column was written again.
  void set_indexed_at_far(std::int64_t ns) {
    database().submit_write([ns](db::Connection& c) {
      return c.exec("UPDATE namespaces SET indexed_at = 4102444800 WHERE id = " + std::to_string(ns));
    }).wait();
  }
  // Goes by the status text alone, so a text left by an earlier save would match as well;
  // SaveAsNames resets it for that reason.
  bool saved(Browser& b) {
    return test::pump_until([&] { return status(b) == std::string(preview::kSaved); });
  }
  void click(Browser& b, void (*binding)(Browser&)) {
    ui::update(b, [&](Browser& x) { binding(x); });
  }
};

TEST_F(PreviewSave, PlainSaveOfAnUnchangedObject) {
  put("a/doc.txt", "opened");
  auto b = browser(true, direct, "a/");
  const std::int64_t ns = *b->namespace_id;
  set_indexed_at_far(ns);
  // A cached listing of a folder that the save does not touch. Its absence later shows that the
  // save empties the cache beyond its own folder.
  b->listing.cache.insert("z/", std::make_shared<const RowList>());
  // Kept from before the save, with the old version's data, for the reopening at the end.
  const Entry listed_before = listed("a/doc.txt");
  show(*b, "a/doc.txt", "edited text");
  EXPECT_TRUE(has_unsaved_edits(b->preview));
  EXPECT_TRUE(b->busy());
  // Read after opening the file, so that a higher number later comes from the save's own reload of
  // the listing.
  const auto loads = b->listing.generation;

  click(*b, preview::on_save_click);
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(body("a/doc.txt"), "edited text");
  const auto m = stat("a/doc.txt");
  const auto& p = b->preview;
  EXPECT_EQ(p.loaded_text, "edited text");
  EXPECT_EQ(p.loaded_etag, m.etag);
  // "edited text" is 11 bytes long; the database row below must hold the same size.
  EXPECT_EQ(p.loaded_size, 11u);
  EXPECT_EQ(p.loaded_modified, m.modified);
  EXPECT_TRUE(p.editing);
  EXPECT_FALSE(p.conflict);
  EXPECT_FALSE(b->listing.cache.contains("z/"));
  EXPECT_GT(b->listing.generation, loads);
  // Read without waiting: the row must be up to date by the time the status says saved. The
  // namespace's time may follow later, so that check pumps.
  EXPECT_EQ(sql("SELECT size FROM objects o JOIN dirs d ON o.dir = d.id WHERE d.path = 'a/' AND o.name = 'doc.txt' "
                "AND d.ns = " + std::to_string(ns)),
            11);
  ASSERT_TRUE(test::pump_until([&] { return indexed_at(ns) < 4102444800; }));
  // Nothing left to lose: another file opens without a question.
  EXPECT_FALSE(has_unsaved_edits(b->preview));
  EXPECT_FALSE(b->busy());
  put("a/other.txt", "other");
  ui::update(*b, [&](Browser& x) { preview::activate_entry(preview::PaneWork(x), listed("a/other.txt")); });
  EXPECT_TRUE(prompts.shown.empty());
  // The pane changes its entry at once; only the content needs the wait below.
  EXPECT_EQ(b->preview.entry->path, "a/other.txt");
  ASSERT_TRUE(test::pump_until([&] { return !b->preview.loading; }));
  // Back through the entry listed before the save: the saved text, not a
  // cached copy of the old one.
  ui::update(*b, [&](Browser& x) { preview::activate_entry(preview::PaneWork(x), listed_before); });
  ASSERT_TRUE(test::pump_until([&] { return !b->preview.loading; }));
  EXPECT_EQ(b->preview.editor->text(), "edited text");
}

// RGW takes the guard's ETag only bare: a save there is refused until the
// guarded write sends it so.
struct PreviewSaveOnRgw : PreviewSave {
  // Runs the same fixture against the other server; bucket, clients and rclone settings follow
  // from it.
  PreviewSaveOnRgw() : PreviewSave(test::rgw()) {}
  std::string rclone_cat(const std::string& key) {
    auto r = test::run({"rclone", "cat", "t:" + bucket + "/" + key}, test::rclone_env(srv));
    // A failed read becomes a text that no test writes, so the comparison shows it.
    return r.exit_code == 0 ? r.out : "<missing>";
  }
};

TEST_F(PreviewSaveOnRgw, SavesAndMeetsAnotherClientsChange) {
  put("a/doc.txt", "opened");
  auto b = browser(true, direct, "a/");
  show(*b, "a/doc.txt", "edited text");
  click(*b, preview::on_save_click);
  // Saved, or refused as changed by another client: no wait for a save
  // that will not come.
  ASSERT_TRUE(test::pump_until([&] { return status(*b) == std::string(preview::kSaved) || b->preview.conflict; }));
  ASSERT_FALSE(b->preview.conflict) << "the unchanged object counted as changed";
  EXPECT_EQ(rclone_cat("a/doc.txt"), "edited text");

  // The first save recorded its new version in the pane. This write moves the object past it, so
  // the second save must be refused even though the file was not opened again.
  rclone_write("a/doc.txt", "theirs");
  ui::update(*b, [&](Browser& x) { x.preview.editor->set_text("mine"); });
  click(*b, preview::on_save_click);
  ASSERT_TRUE(test::pump_until([&] { return b->preview.conflict; }));
  // The refused save must have left the other client's bytes alone. Overwriting then writes
  // without regard to the stored version.
  EXPECT_EQ(rclone_cat("a/doc.txt"), "theirs");
  click(*b, preview::on_conflict_overwrite_click);
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(rclone_cat("a/doc.txt"), "mine");
}

TEST_F(PreviewSave, ConflictKeepsTheOtherClientsContentUntilOverwritten) {
  put("a/doc.txt", "opened");
  auto b = browser(true, direct, "a/");
  show(*b, "a/doc.txt", "mine");
  // Kept to show that a refused save does not adopt the other client's version as the one the pane
  // holds.
  const auto opened_etag = b->preview.loaded_etag;
  rclone_write("a/doc.txt", "theirs");

  click(*b, preview::on_save_click);
  ASSERT_TRUE(test::pump_until([&] { return b->preview.conflict; }));
  EXPECT_EQ(body("a/doc.txt"), "theirs");
  EXPECT_EQ(b->preview.loaded_etag, opened_etag);
  EXPECT_EQ(b->preview.editor->text(), "mine");
  EXPECT_TRUE(b->preview.editing);
  // A refused save must not touch the status text either; the conflict flag is the sign of it.
  EXPECT_EQ(status(*b), std::string(kReady));

  click(*b, preview::on_conflict_overwrite_click);
  // Checked before any pumping: the click itself takes the bar away, ahead of the write's result.
  EXPECT_FALSE(b->preview.conflict);
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(body("a/doc.txt"), "mine");
  EXPECT_EQ(b->preview.loaded_etag, stat("a/doc.txt").etag);
}

TEST_F(PreviewSave, SaveAsNames) {
  put("a/doc.txt", "opened");
  put("a/taken.txt", "old");
  put("top.txt", "at the root");
  auto b = browser(true, direct, "a/");
  show(*b, "a/doc.txt", "copy text");
  ui::update(*b, [&](Browser& x) { preview::on_save_as_click(preview::Pane(x)); });
  EXPECT_TRUE(b->preview.save_as_open);
  // A serial rather than a flag: it stands at 1 after the first opening.
  EXPECT_EQ(b->preview.save_as_focus_serial, 1u);

  // Refused names write nothing and leave the box open.
  const auto keys_before = test::s3cmd_keys(srv, bucket);
  // Empty and blank names, both slashes, the dot names, also with spaces around them, and control
  // characters: a tab, DEL, and U+0085, which takes two bytes in UTF-8 and would escape a check of
  // single bytes below 0x20.
  for (const char* typed : {"", "   ", "a/b", "a\\b", ".", "..", " .. ", "x\ty", "x\x7fy", "x\xc2\x85y"}) {
    ui::update(*b, [&](Browser& x) {
      // Cleared in each round, so that the message checked below belongs to this name and not to
      // the one before.
      x.preview.error = nullptr;
      x.preview.save_as_input->set_text(typed);
      preview::on_save_copy_click(preview::PaneWork(x));
    });
    EXPECT_EQ(text_of(b->preview.error), "请使用一个文件名") << typed;
    EXPECT_TRUE(b->preview.save_as_open) << typed;
  }
  // A write started by mistake would run in the background, so it gets time to arrive before the
  // keys are compared.
  pump_for(300ms);
  EXPECT_EQ(test::s3cmd_keys(srv, bucket), keys_before);

  // A taken name: only the message, the object untouched.
  ui::update(*b, [&](Browser& x) {
    x.preview.error = nullptr;
    x.preview.save_as_input->set_text("taken.txt");
    preview::on_save_copy_click(preview::PaneWork(x));
  });
  // Needs a wait, unlike the refused names: whether a name is taken is known only after the
  // storage has answered.
  ASSERT_TRUE(test::pump_until([&] { return b->preview.error != nullptr; }));
  EXPECT_EQ(text_of(b->preview.error), "已存在同名对象");
  EXPECT_EQ(body("a/taken.txt"), "old");

  // Enter in the box saves as 保存副本 does; the name is trimmed.
  ui::update(*b, [&](Browser& x) {
    // The box is still open after the refusal, so a corrected name can be sent straight away.
    x.preview.save_as_input->set_text(" t2.txt ");
    x.preview.save_as_input->submit();
  });
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(body("a/t2.txt"), "copy text");
  EXPECT_FALSE(b->preview.save_as_open);
  // The pane still shows the opened file, with the copy's version fields.
  EXPECT_EQ(b->preview.entry->path, "a/doc.txt");
  // The version fields follow the object written last, here the copy, although the entry still
  // names the opened file.
  EXPECT_EQ(b->preview.loaded_etag, stat("a/t2.txt").etag);
  // The earlier message stays until the next open.
  EXPECT_EQ(text_of(b->preview.error), "已存在同名对象");

  // At the bucket root the key is the bare name.
  show(*b, "top.txt", "root copy");
  ui::update(*b, [&](Browser& x) {
    x.preview.save_as_input->set_text("t3.txt");
    preview::on_save_copy_click(preview::PaneWork(x));
  });
  // The copy to t2.txt left the saved text in the status. It is reset after the click but before
  // any pumping, so the new save cannot have reported yet and saved() really waits for it.
  b->status.text = shared_text(kReady);
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(body("t3.txt"), "root copy");
}

TEST(PreviewSaveAsKey, Names) {
  struct Case {
    const char* path;
    const char* typed;
    std::optional<std::string> key;
  };
  // The key is the folder of the opened path plus the trimmed name: "a/b/doc.txt" with " t2.txt "
  // gives "a/b/t2.txt". The bytes e3 80 80 are U+3000, the wide space, which is trimmed as well.
  // "..." is an ordinary name; just "." and ".." are refused.
  for (const Case& c : {Case{"a/b/doc.txt", " t2.txt ", "a/b/t2.txt"}, Case{"doc.txt", "t2.txt", "t2.txt"},
                        Case{"a/doc.txt", "\xe3\x80\x80名字.md\xe3\x80\x80", "a/名字.md"},
                        Case{"a/doc.txt", "...", "a/..."}, Case{"a/doc.txt", "", std::nullopt},
                        Case{"a/doc.txt", "\t", std::nullopt}, Case{"a/doc.txt", "b/c", std::nullopt},
                        Case{"a/doc.txt", "b\\c", std::nullopt}, Case{"a/doc.txt", ".", std::nullopt},
                        Case{"a/doc.txt", "..", std::nullopt}, Case{"a/doc.txt", "a\x01", std::nullopt}}) {
    EXPECT_EQ(preview::load::save_as_key(c.path, c.typed), c.key) << c.typed;
  }
}

TEST_F(PreviewSave, FailedSavesKeepTheVersionShown) {
  put("a/doc.txt", "opened");
  put("a/gone.txt", "soon deleted");
  auto b = browser(true, direct, "a/");

  // Deleted meanwhile: the storage's error, not the conflict bar.
  show(*b, "a/gone.txt", "edits");
  const auto gone_etag = b->preview.loaded_etag;
  // Removed behind the program's back: the guarded write now meets no object at all, which must
  // not be taken for someone else's change.
  auto removed = test::run({"rclone", "deletefile", "t:" + bucket + "/a/gone.txt"}, test::rclone_env(srv));
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  click(*b, preview::on_save_click);
  ASSERT_TRUE(test::pump_until([&] { return b->preview.error != nullptr; }));
  EXPECT_FALSE(b->preview.conflict);
  EXPECT_EQ(b->preview.loaded_etag, gone_etag);
  // The failed save must not bring the deleted object back.
  EXPECT_EQ(body("a/gone.txt"), "<missing>");

  // A stopped writer: the object is written, the version fields stay.
  show(*b, "a/doc.txt", "first");
  const auto opened_etag = b->preview.loaded_etag;
  // An empty database makes the step after the upload fail. The object is written first, so the
  // bucket holds "first" while the pane keeps the ETag it opened.
  b->database = db::Database{};
  click(*b, preview::on_save_click);
  ASSERT_TRUE(test::pump_until([&] { return b->preview.error != nullptr; }));
  EXPECT_EQ(text_of(b->preview.error), "database writer stopped");
  EXPECT_EQ(b->preview.loaded_etag, opened_etag);
  EXPECT_EQ(body("a/doc.txt"), "first");
  EXPECT_NE(status(*b), std::string(preview::kSaved));

  // A later save that succeeds leaves that message shown.
  b->database = database();
  // Overwrites, because the failed round did store its object: the pane still holds the opened
  // ETag, and a guarded save would take its own earlier write for another client's.
  click(*b, preview::on_conflict_overwrite_click);
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(text_of(b->preview.error), "database writer stopped");
}

TEST_F(PreviewSave, OutcomeForAnotherFileOnlyReports) {
  // A save held at the proxy ends after another file was opened: that
  // file's version fields are left alone.
  put("a/one.txt", "one");
  put("a/two.txt", "two");
  // Uses the client that goes through the proxy, so that the test decides when the save ends.
  auto b = browser(true, proxied, "a/");
  show(*b, "a/one.txt", "one edited");
  // Holds one PUT. The wait below makes sure the upload has reached the proxy before the other
  // file is opened; otherwise the save might not be under way yet.
  proxy.push(test::FaultProxy::Fault::Held, 1, "PUT");
  click(*b, preview::on_save_click);
  ASSERT_TRUE(proxy.wait_seen("PUT"));
  // Opens the second file through the loader itself, which does not ask about the unsaved text. No
  // PUT is involved, so the held fault does not catch it.
  show(*b, "a/two.txt");
  const auto two = stat("a/two.txt");
  proxy.release_held();
  // The status still reports the save, although the pane has moved on.
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(body("a/one.txt"), "one edited");
  const auto& p = b->preview;
  EXPECT_EQ(p.entry->path, "a/two.txt");
  EXPECT_EQ(p.loaded_text, "two");
  EXPECT_EQ(p.loaded_etag, two.etag);
  // "two" is 3 bytes; a size of 10 would mean that the outcome of "one edited" had been written
  // into the wrong file's fields.
  EXPECT_EQ(p.loaded_size, 3u);
  EXPECT_EQ(p.loaded_modified, two.modified);
  EXPECT_FALSE(p.conflict);
  EXPECT_FALSE(has_unsaved_edits(p));
}

struct PreviewPrompt : PreviewSave {
  void list_folder(Browser& b) {
    ui::update(b, [&](Browser& x) { data::load_listing(x); });
    // Waits for rows too, not just for the end of loading, because the tests index into the
    // visible list.
    ASSERT_TRUE(test::pump_until([&] { return !b.listing.loading && b.folder_model.visible && !b.folder_model.visible->empty(); }));
  }
  // The index counts the prompt's answers: 0 saves, 1 does not save, 2 cancels. No index closes
  // the prompt without an answer.
  void answer(Browser& b, std::optional<std::size_t> index) {
    ASSERT_FALSE(prompts.shown.empty());
    if (index) {
      prompts.answer(*index);
    } else {
      prompts.close();
    }
    // The reply reaches the pane through the event queue, so the state is ready to check only once
    // this flag has dropped.
    ASSERT_TRUE(test::pump_until([&] { return !b.preview.save_prompt_open; }));
  }
};

TEST_F(PreviewPrompt, SaveAfterAConflictThenOverwriteClosesThePane) {
  put("a/doc.txt", "opened");
  auto b = browser(true, direct, "a/");
  show(*b, "a/doc.txt", "mine");
  rclone_write("a/doc.txt", "theirs");
  header_click(*b, "关闭");
  ASSERT_EQ(prompts.shown.size(), 1u);
  const auto& request = prompts.shown[0].request;
  EXPECT_EQ(request.level, ui::PromptLevel::Warning);
  EXPECT_EQ(request.message, "保存对文件的修改？");
  EXPECT_EQ(request.detail, "");
  EXPECT_EQ(request.answers, (std::vector<std::string>{"保存", "不保存", "取消"}));
  EXPECT_TRUE(b->preview.save_prompt_open);

  answer(*b, 0);
  // The chosen save meets the other client's version. The pane stays open, and the waiting action
  // is kept in pending_open, which is set for closing as well as for another file.
  ASSERT_TRUE(test::pump_until([&] { return b->preview.conflict; }));
  EXPECT_TRUE(b->layout.inspector_open);
  EXPECT_TRUE(b->preview.pending_open.has_value());
  click(*b, preview::on_conflict_overwrite_click);
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(body("a/doc.txt"), "mine");
  // Once the overwrite has gone through, the close asked for before the conflict is carried out
  // without a second question.
  EXPECT_FALSE(b->layout.inspector_open);
  EXPECT_FALSE(b->preview.pending_open.has_value());
}

TEST_F(PreviewPrompt, DontSaveClosesAtOnceAndKeepsTheText) {
  put("a/doc.txt", "opened");
  auto b = browser(true, direct, "a/");
  show(*b, "a/doc.txt", "mine");
  ui::update(*b, [&](Browser& x) { preview::load::close_preview(preview::PaneWork(x)); });
  EXPECT_TRUE(b->layout.inspector_open);
  answer(*b, 1);
  // No pumping between the answer and this check beyond what answer() does: there is no save to
  // wait for.
  EXPECT_FALSE(b->layout.inspector_open);
  EXPECT_FALSE(b->preview.editing);
  // The text stays in the editor, but with edit mode off it no longer counts as unsaved.
  EXPECT_EQ(b->preview.editor->text(), "mine");
  EXPECT_EQ(body("a/doc.txt"), "opened");
}

TEST_F(PreviewPrompt, CancelAndClosedPromptReselectThePreviewedRow) {
  put("a/doc.txt", "opened");
  put("a/other.txt", "other");
  auto b = browser(true, direct, "a/");
  list_folder(*b);
  show(*b, "a/doc.txt", "mine");
  // Cancelling and closing the prompt without an answer must have the same effect, so both run
  // through the same checks.
  for (std::optional<std::size_t> reply : {std::optional<std::size_t>(2), std::optional<std::size_t>()}) {
    ui::update(*b, [&](Browser& x) {
      // The user selected the other row, and the render asked.
      x.selection_model.rows = {(*x.folder_model.visible)[1]};
      // Row 1 is a/other.txt; the previewed a/doc.txt is row 0.
      x.selection_model.cursor = x.selection_model.anchor = 1;
      x.update_selection_summary();
      // Marks the new selection as already seen by the pane, as it would be once the render had
      // asked about it.
      x.preview.shown_revision = x.selection_model.revision;
      preview::load::confirm_save(preview::PaneWork(x), entry("a/other.txt"), nullptr);
    });
    answer(*b, reply);
    EXPECT_FALSE(b->preview.pending_open.has_value());
    ASSERT_EQ(b->selected_entries().size(), 1u);
    EXPECT_EQ(b->selected_entries()[0].path, "a/doc.txt");
    EXPECT_EQ(b->selection_model.cursor, 0u);
    EXPECT_EQ(b->selection_model.anchor, 0u);
    // Selecting the old row again is itself a change of the selection. The pane must count it as
    // seen, or it would take it for a new choice by the user.
    EXPECT_EQ(b->preview.shown_revision, b->selection_model.revision);
    EXPECT_TRUE(b->layout.inspector_open);
    EXPECT_TRUE(has_unsaved_edits(b->preview));
  }

  // The previewed file is not listed (another folder is shown): the
  // selection stays where the user put it.
  ui::update(*b, [&](Browser& x) {
    x.preview.entry = entry("elsewhere/doc.txt");
    x.selection_model.rows = {(*x.folder_model.visible)[1]};
    x.update_selection_summary();
    preview::load::confirm_save(preview::PaneWork(x), entry("a/other.txt"), nullptr);
  });
  // Taken after the selection was changed, so an equal number later proves that the cancelled
  // prompt did not touch the selection.
  const auto revision = b->selection_model.revision;
  answer(*b, 2);
  EXPECT_EQ(b->selected_entries()[0].path, "a/other.txt");
  EXPECT_EQ(b->selection_model.revision, revision);
}

TEST_F(PreviewPrompt, ConflictDiscardReadsAgainThenRunsTheWaitingAction) {
  put("a/doc.txt", "opened");
  put("a/other.txt", "other");
  auto b = browser(true, direct, "a/");
  // Waiting: another file (activated while editing), then closing.
  for (bool close : {false, true}) {
    show(*b, "a/doc.txt", "mine");
    // Written before the prompt is raised, so that the save chosen there is sure to meet a changed
    // object.
    rclone_write("a/doc.txt", close ? "theirs again" : "theirs");
    ui::update(*b, [&](Browser& x) {
      if (close) {
        preview::load::close_preview(preview::PaneWork(x));
      } else {
        preview::activate_entry(preview::PaneWork(x), listed("a/other.txt"));
      }
    });
    EXPECT_EQ(b->preview.entry->path, "a/doc.txt");
    answer(*b, 0);
    ASSERT_TRUE(test::pump_until([&] { return b->preview.conflict; }));
    EXPECT_EQ(b->preview.entry->path, "a/doc.txt");
    // Giving up the edits settles the conflict and releases the waiting action in the same step,
    // which is why the three checks below need no wait.
    click(*b, preview::on_conflict_discard_click);
    EXPECT_FALSE(b->preview.conflict);
    EXPECT_FALSE(b->preview.editing);
    EXPECT_FALSE(b->preview.pending_open.has_value());
    ASSERT_TRUE(test::pump_until([&] { return !b->preview.loading; }));
    if (close) {
      EXPECT_FALSE(b->layout.inspector_open);
      // The stored version was read again before the pane closed.
      EXPECT_EQ(b->preview.loaded_text, "theirs again");
      EXPECT_EQ(b->preview.editor->text(), "theirs again");
    } else {
      EXPECT_EQ(b->preview.entry->path, "a/other.txt");
      EXPECT_EQ(b->preview.editor->text(), "other");
    }
    // Discarding writes nothing, so the other client's content is still in the bucket.
    EXPECT_EQ(body("a/doc.txt"), close ? "theirs again" : "theirs");
  }
}

TEST_F(PreviewPrompt, ActivationWithUnsavedEdits) {
  put("a/doc.txt", "opened");
  put("a/other.txt", "other");
  auto b = browser(true, direct, "a/");
  show(*b, "a/doc.txt", "mine");

  // The very file being edited: kept as it is, nothing asked, nothing read.
  const auto generation = b->preview.generation;
  ui::update(*b, [&](Browser& x) { preview::activate_entry(preview::PaneWork(x), listed("a/doc.txt")); });
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_EQ(b->preview.generation, generation);
  EXPECT_EQ(b->preview.editor->text(), "mine");
  EXPECT_TRUE(has_unsaved_edits(b->preview));

  // Another file asks, and opens after 保存 has written the edits.
  ui::update(*b, [&](Browser& x) { preview::activate_entry(preview::PaneWork(x), listed("a/other.txt")); });
  ASSERT_EQ(prompts.shown.size(), 1u);
  // Until the prompt is answered the pane stays on the file being edited.
  EXPECT_EQ(b->preview.entry->path, "a/doc.txt");
  answer(*b, 0);
  ASSERT_TRUE(saved(*b));
  EXPECT_EQ(body("a/doc.txt"), "mine");
  // Waits for the entry as well as for loading, because loading may still be false before the
  // second file's read has begun.
  ASSERT_TRUE(test::pump_until([&] { return !b->preview.loading && b->preview.entry->path == "a/other.txt"; }));
  EXPECT_EQ(b->preview.editor->text(), "other");
}

TEST_F(PreviewPrompt, SourceKeepsTheEditsMadeBeforeRendering) {
  put("a/readme.md", "# title\n");
  auto b = browser(false, direct, "a/");
  show(*b, "a/readme.md");
  // Markdown opens rendered, so a web view, here the fake one, exists from the start. Editing is
  // on offer only after the switch to the source.
  EXPECT_TRUE(b->preview.webview.has_value());
  header_click(*b, "源码");
  header_click(*b, "编辑");
  ui::update(*b, [&](Browser& x) { x.preview.editor->set_text("# edited\n"); });
  header_click(*b, "预览");
  EXPECT_TRUE(b->preview.webview.has_value());
  header_click(*b, "源码");
  // Going back to the source drops the view and shows the editor with its own text. Filling it
  // again from loaded_text would lose "# edited".
  EXPECT_FALSE(b->preview.webview.has_value());
  EXPECT_TRUE(std::holds_alternative<preview::body::Editor>(b->preview.body));
  EXPECT_EQ(b->preview.editor->text(), "# edited\n");
  EXPECT_EQ(b->preview.loaded_text, "# title\n");
  EXPECT_TRUE(b->preview.editing);
  header_click(*b, "关闭");
  // The detour through the rendered view leaves the edits counted as unsaved, so closing still
  // asks.
  EXPECT_EQ(prompts.shown.size(), 1u);
  EXPECT_TRUE(b->layout.inspector_open);
}

TEST_F(PreviewSave, BusyOnlyWithUnsavedEdits) {
  put("a/doc.txt", "opened");
  auto b = browser(false, direct, "a/");
  show(*b, "a/doc.txt");
  EXPECT_FALSE(b->busy());
  ui::update(*b, [&](Browser& x) { preview::on_edit_click(preview::Pane(x)); });
  // Edit mode alone does not make the browser busy; the text must differ from the loaded one.
  EXPECT_FALSE(b->busy());
  EXPECT_FALSE(b->preview.editor->read_only());
  ui::update(*b, [&](Browser& x) { x.preview.editor->set_text("changed"); });
  EXPECT_TRUE(b->busy());
  // Discarding puts the loaded text back and ends edit mode, so the editor is read-only again.
  ui::update(*b, [&](Browser& x) { preview::on_discard_click(preview::Pane(x)); });
  EXPECT_FALSE(b->busy());
  EXPECT_EQ(b->preview.editor->text(), "opened");
  EXPECT_TRUE(b->preview.editor->read_only());
}

// Needs no metadata database. The member order matters: the bucket is made on the server, and the
// client is made for that bucket.
struct PreviewShare : ::testing::Test {
  const test::S3Server& s3rver = test::s3rver();
  std::string bucket = test::fresh_bucket(s3rver);
  storage::StorageClient client = test::client_for(s3rver, bucket);
  PreviewShare() { test::qt_app(); }
};

TEST_F(PreviewShare, DurationsPutASignedAddressOnTheClipboard) {
  test::put_object(client, "docs/r.txt", "shared body");
  auto b = Browser::create(client, shared_text("t"), "k");
  ui::update(*b, [&](Browser& x) { x.preview.entry = entry("docs/r.txt", 11); });
  for (const auto& v : preview::kShareValidities) {
    QGuiApplication::clipboard()->setText("before");
    // The wait below looks for any text other than this one, so the message of the round before
    // has to go first.
    b->status.text = shared_text(kReady);
    ui::update(*b, [&](Browser& x) { preview::on_share_click(preview::Pane(x)); });
    EXPECT_TRUE(b->preview.share_menu_open);
    ui::update(*b, [&](Browser& x) { preview::on_share_duration_click(preview::PaneWork(x), v.validity); });
    // Checked without pumping: the menu closes with the click, not when the address is ready.
    EXPECT_FALSE(b->preview.share_menu_open);
    ASSERT_TRUE(test::pump_until([&] { return status(*b) != std::string(kReady); }));
    EXPECT_EQ(status(*b), "链接已复制");
    EXPECT_FALSE(b->status.notice.has_value());
    const std::string url = QGuiApplication::clipboard()->text().toStdString();
    // The closing "&" makes the number match as a whole: a search for 3600 would otherwise also be
    // content with 36000.
    EXPECT_NE(url.find("X-Amz-Expires=" + std::to_string(v.validity.count()) + "&"), std::string::npos) << url;
    // Fetches the address with curl and no keys of its own, so a 200 means that the signature in
    // the address is enough. It is a plain GET, because the signature covers the method.
    auto got = test::run({"curl", "-sS", "--fail", "-o", "/dev/null", "-w", "%{http_code}", url});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, "200") << v.label;
  }
}

TEST_F(PreviewShare, NothingForAFolderOrNoEntryAndARefusedPresign) {
  auto b = Browser::create(client, shared_text("t"), "k");
  QGuiApplication::clipboard()->setText("before");
  // No entry at all, then a path that ends in a slash. The menu is opened by hand first, so its
  // staying open shows that the handler returned before doing anything.
  for (std::optional<Entry> shown : {std::optional<Entry>(), std::optional<Entry>(entry("docs/"))}) {
    ui::update(*b, [&](Browser& x) {
      x.preview.entry = shown;
      x.preview.share_menu_open = true;
      preview::on_share_duration_click(preview::PaneWork(x), std::chrono::seconds(3600));
    });
    EXPECT_TRUE(b->preview.share_menu_open);
  }
  // Gives a signing job started by mistake the time to change the status.
  pump_for(300ms);
  EXPECT_EQ(status(*b), std::string(kReady));

  // No keys to sign with: the error in the status text, the clipboard as it was.
  auto c = Browser::create(test::client_without_keys(client), shared_text("t"), "k");
  ui::update(*c, [&](Browser& x) {
    // The object was not put in the bucket in this test, and need not be: signing fails for want
    // of keys.
    x.preview.entry = entry("docs/r.txt");
    preview::on_share_duration_click(preview::PaneWork(x), std::chrono::seconds(86400));
  });
  ASSERT_TRUE(test::pump_until([&] { return status(*c) != std::string(kReady); }));
  // rfind with position 0 tests for a prefix, since the storage's own words follow it.
  EXPECT_EQ(status(*c).rfind("链接生成失败：", 0), 0u) << status(*c);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
}

}  // namespace
}  // namespace orvo::browser
