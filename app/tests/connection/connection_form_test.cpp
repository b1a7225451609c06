// The connection dialog's model: opening, marks and note, the inputs'
// events, provider picks, and the profile a form turns into.

#include <gtest/gtest.h>

#include "connection/fixture.h"
#include "profiles/providers.h"

namespace orvo::connection {
namespace {

using test_support::Field;
using test_support::Fixture;

// Drives the dialog's model through a Fixture and never waits for a store. A test opens a form,
// changes it by typed text, key presses or the dialog's own functions, then reads back the form's
// inputs, marks and note, or the profile that to_profile builds. The form lives in the workspace's
// dialog pointer and each open replaces it, so marks and touched flags last only until the next
// open. Provider picks are numbered from 1, because 0 means no provider.
std::size_t pick_index(std::string_view id) {
  const auto table = providers::presets();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The shift by one makes room for the "no provider" entry: "aws", first in the table, is pick
    // 1.
    if (table[i].id == id) return i + 1;
  }
  // An unknown id fails the test without stopping it, and the 0 then acts as a pick of no
  // provider.
  ADD_FAILURE() << id;
  return 0;
}

// Both flags are true here while a new form starts with them false, so a test can tell a kept
// value from a default.
profiles::Profile saved(std::string name, std::string endpoint, std::optional<std::string> icon = std::nullopt) {
  profiles::Profile p;
  p.name = std::move(name);
  p.endpoint = std::move(endpoint);
  p.region = "r1";
  p.bucket = "b-" + p.name;
  p.access_key_id = "AKIDFORM";
  p.secret_access_key = "form-secret";
  p.root = "data/";
  p.icon = std::move(icon);
  p.virtual_host_style = true;
  p.shared_thumbnails = true;
  return p;
}

TEST(ConnectionForm, OpensNewAndEditedForms) {
  Fixture f;
  // One profile for each way to find a provider: a known endpoint that overrules the "letter"
  // icon, an unknown endpoint with a provider's icon, and neither.
  f.set_profiles({saved("aws-letter", "https://s3.eu-west-1.amazonaws.com", "letter"),
                  saved("icon-r2", "https://own.example.org", "r2"), saved("plain", "https://own.example.org", "letter")});

  f.open();
  auto& form = f.form();
  EXPECT_FALSE(form.editing);
  // next_id is the last id handed out, so a new form takes the one after it.
  EXPECT_EQ(form.connection_id, f.ws->state.next_id + 1);
  // The cast relies on the Field values running from 0 to kFieldCount - 1 without gaps.
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto field = static_cast<Field>(i);
    EXPECT_EQ(f.text(field), "");
    EXPECT_EQ(*form.input(field).placeholder, placeholder(field));
    EXPECT_EQ(form.input(field).masked, field == Field::SecretAccessKey);
  }
  EXPECT_EQ(placeholder(Field::Region), "us-east-1");  // a hint, never a value
  EXPECT_FALSE(form.provider);
  EXPECT_TRUE(form.errors.empty());
  EXPECT_EQ(form.message, "");
  EXPECT_FALSE(form.virtual_host_style || form.virtual_host_touched || form.secret_revealed || form.testing);

  // The endpoint's provider wins over the icon; then the icon's; else none.
  const std::optional<std::string> shown[] = {"aws", "r2", std::nullopt};
  for (std::size_t i = 0; i < 3; ++i) {
    f.open(i);
    EXPECT_TRUE(f.form().editing);
    // Profiles and connections are parallel lists: position i in one belongs to position i in the
    // other.
    EXPECT_EQ(f.form().connection_id, f.ws->state.connections[i].id);
    EXPECT_EQ(f.form().provider, shown[i]) << i;
    EXPECT_EQ(f.text(Field::SecretAccessKey), "form-secret");
    // The caret starts behind the last byte of the name.
    EXPECT_EQ(f.form().input(Field::Name).selection.start, f.text(Field::Name).size());
    // An edited form counts its switch as touched from the start, which keeps a later pick from
    // overwriting the saved flag.
    EXPECT_TRUE(f.form().virtual_host_style && f.form().virtual_host_touched);
  }

  // Nothing opens while a save or the load is under way.
  f.ws->dialog.reset();
  f.ws->saving = true;
  f.open();
  // The dialog left by the loop was dropped first, so an empty pointer shows that open refused.
  EXPECT_FALSE(f.ws->dialog);
  f.ws->saving = false;
}

TEST(ConnectionForm, MarksAndNote) {
  Fixture f;
  f.open();
  struct Case {
    const char* endpoint;
    const char* bucket;
    std::vector<Field> marked;
  };
  // An endpoint is marked when it holds both "<" and ">", in either order; "<" alone passes, and
  // so does an empty endpoint. A bucket is marked when nothing is left after trimming, which
  // covers the ideographic and no-break spaces. With both wrong, the endpoint's mark comes first.
  const Case cases[] = {
      {"http://a<b", "b", {}},
      {"http://a>b<c", "b", {Field::Endpoint}},
      {"https://<ACCOUNT_ID>.r2.cloudflarestorage.com", "b", {Field::Endpoint}},
      {"", "   ", {Field::Bucket}},
      {"", "\u3000\u00a0", {Field::Bucket}},
      {"http://x/<y>", "", {Field::Endpoint, Field::Bucket}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " / " + c.bucket);
    f.open();
    f.type(Field::Endpoint, c.endpoint);
    f.type(Field::Bucket, c.bucket);
    // A note set beforehand shows that a passing check leaves it alone and a failing one replaces
    // it.
    f.form().message = "earlier";
    const bool passed =
        validate_profile(f.ws->dialog.get(), *to_profile(f.ws->dialog.get(), {f.ws->profiles, f.ws->state}));
    EXPECT_EQ(passed, c.marked.empty());
    std::vector<Field> marked;
    for (const auto& m : f.form().errors) {
      marked.push_back(m.field);
      EXPECT_EQ(m.text, m.field == Field::Endpoint ? kMarkEndpoint : kMarkBucket);
    }
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(f.form().message, c.marked.empty() ? "earlier" : std::string(kNoteFixMarks));
  }

  // Typing clears only its own field's marks; the note stays.
  f.type(Field::Bucket, "b");
  // The form still carries both marks of the last row, so typing a bucket must leave exactly the
  // endpoint's.
  ASSERT_EQ(f.form().errors.size(), 1u);
  EXPECT_EQ(f.form().errors[0].field, Field::Endpoint);
  EXPECT_EQ(f.form().message, kNoteFixMarks);
  // A passing check clears the marks.
  f.type(Field::Endpoint, "http://x");
  EXPECT_TRUE(validate_profile(f.ws->dialog.get(), *to_profile(f.ws->dialog.get(), {f.ws->profiles, f.ws->state})));
  EXPECT_TRUE(f.form().errors.empty());
}

TEST(ConnectionForm, EnterSubmitsAndEscapeClosesInEveryInput) {
  Fixture f;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto field = static_cast<Field>(i);
    SCOPED_TRACE(i);
    // An empty bucket: the submit shows its mark, so nothing is stored.
    f.open();
    // True sends Enter and false sends Escape. Escape closes the dialog, so each pass opens a new
    // one.
    f.key(field, true);
    ASSERT_TRUE(f.ws->dialog);
    ASSERT_EQ(f.form().errors.size(), 1u);
    EXPECT_EQ(f.form().message, kNoteFixMarks);
    EXPECT_FALSE(f.ws->saving);
    f.key(field, false);
    EXPECT_FALSE(f.ws->dialog);
  }
}

TEST(ConnectionForm, ProviderPicksAndTheVirtualHostSwitch) {
  Fixture f;
  f.open();
  f.type(Field::Endpoint, "https://mine.example.org");
  f.type(Field::Bucket, "<");
  pick_provider(f.ws->dialog.get(), *f.ws, pick_index("tencent"));
  EXPECT_EQ(f.form().provider, "tencent");
  EXPECT_EQ(f.text(Field::Endpoint), "https://mine.example.org");  // typed: kept
  EXPECT_EQ(f.text(Field::Region), "ap-guangzhou");
  EXPECT_TRUE(f.form().virtual_host_style);
  pick_provider(f.ws->dialog.get(), *f.ws, pick_index("b2"));
  // A pick may overwrite what an earlier pick filled in, but not typed text: "ap-guangzhou" gives
  // way here, while the typed endpoint stayed.
  EXPECT_EQ(f.text(Field::Region), "us-west-004");  // the first pick's value is replaced
  EXPECT_FALSE(f.form().virtual_host_style);
  pick_provider(f.ws->dialog.get(), *f.ws, 0);
  EXPECT_FALSE(f.form().provider);
  // Picking no provider clears only the provider; the region and the flag keep the last preset's
  // values.
  EXPECT_EQ(f.text(Field::Region), "us-west-004");
  EXPECT_FALSE(f.form().virtual_host_style);

  // An empty endpoint takes the pick, and its mark goes.
  f.type(Field::Endpoint, "<x>");
  EXPECT_FALSE(validate_profile(f.ws->dialog.get(), *to_profile(f.ws->dialog.get(), {f.ws->profiles, f.ws->state})));
  f.type(Field::Endpoint, "");
  // Typing has just cleared the endpoint's mark, so one is put back by hand; only the pick can
  // then remove it.
  f.form().errors.push_back({Field::Endpoint, std::string(kMarkEndpoint)});
  pick_provider(f.ws->dialog.get(), *f.ws, pick_index("r2"));
  // The filled-in template still holds "<ACCOUNT_ID>", so the check would mark it until the user
  // replaces that part.
  EXPECT_EQ(f.text(Field::Endpoint), "https://<ACCOUNT_ID>.r2.cloudflarestorage.com");
  EXPECT_TRUE(f.form().errors.empty());
  pick_provider(f.ws->dialog.get(), *f.ws, pick_index("aws"));
  EXPECT_EQ(f.text(Field::Endpoint), "https://s3.us-east-1.amazonaws.com");

  // Once the switch is used, picks leave it alone.
  toggle_virtual_host(f.ws->dialog.get(), *f.ws);
  EXPECT_FALSE(f.form().virtual_host_style);
  pick_provider(f.ws->dialog.get(), *f.ws, pick_index("tencent"));
  // The same pick turned the flag on earlier in this test, so a false here comes from the touched
  // switch.
  EXPECT_FALSE(f.form().virtual_host_style);

  // An edited form never takes a preset's flag.
  f.set_profiles({saved("e", "https://own.example.org")});
  f.open(0);
  pick_provider(f.ws->dialog.get(), *f.ws, pick_index("b2"));
  // The "b2" preset switches the flag off on an untouched form, so true is the saved profile's own
  // value.
  EXPECT_TRUE(f.form().virtual_host_style);
}

TEST(ConnectionForm, TheProfileAFormBuilds) {
  Fixture f;
  f.set_profiles({saved("kept", "https://own.example.org")});
  struct Case {
    const char* what;
    std::optional<std::size_t> editing;
    const char* endpoint;
    std::optional<std::string> picked;
    std::optional<std::string> choice;
    std::optional<std::string> icon;
  };
  // An explicit choice wins, even an empty one. Without it, a picked provider is stored as the
  // icon only if the endpoint is not recognised: "minio" on own.example.org is stored, "aws" on an
  // Amazon endpoint is not, since reopening finds it from the endpoint.
  const Case cases[] = {
      {"a choice is saved as made", std::nullopt, "https://s3.us-east-1.amazonaws.com", "aws", "letter", "letter"},
      {"an empty choice too", std::nullopt, "https://own.example.org", "aws", "", ""},
      {"a provider on an unknown endpoint", std::nullopt, "https://own.example.org", "minio", std::nullopt, "minio"},
      {"a provider on a recognised endpoint", std::nullopt, "https://s3.us-east-1.amazonaws.com", "aws", std::nullopt,
       std::nullopt},
      {"no provider", std::nullopt, "https://own.example.org", std::nullopt, std::nullopt, std::nullopt},
      {"an edit keeps its icon", 0, "https://own.example.org", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.open(c.editing);
    f.type(Field::Endpoint, c.endpoint);
    // Set directly, not through a pick, so that no preset touches the other inputs.
    if (c.picked) f.form().provider = c.picked;
    if (c.choice) on_icon_choice_click(f.ws->dialog.get(), *f.ws, *c.choice);
    EXPECT_EQ(to_profile(f.ws->dialog.get(), {f.ws->profiles, f.ws->state})->icon, c.icon);
  }

  // Trimmed with Unicode white space; roots stay as typed; edits keep
  // shared_thumbnails, new connections save it false.
  f.open(0);
  f.type(Field::Name, "\u3000 名字\u00a0");
  f.type(Field::Root, "data");
  auto edited = *to_profile(f.ws->dialog.get(), {f.ws->profiles, f.ws->state});
  EXPECT_EQ(edited.name, "名字");
  EXPECT_EQ(edited.root, "data");
  EXPECT_TRUE(edited.shared_thumbnails);
  EXPECT_TRUE(edited.virtual_host_style);
  f.open();
  f.type(Field::Root, " data/ ");
  f.type(Field::Bucket, " b ");
  auto fresh = *to_profile(f.ws->dialog.get(), {f.ws->profiles, f.ws->state});
  // Only the outer spaces go; the slash is neither added nor removed, as "data" above shows.
  EXPECT_EQ(fresh.root, "data/");
  EXPECT_EQ(fresh.bucket, "b");
  // The placeholder "us-east-1" does not leak into the profile.
  EXPECT_EQ(fresh.region, "");
  EXPECT_FALSE(fresh.shared_thumbnails);
  f.ws->dialog.reset();
  // Without a dialog there is no profile, so the dereferences above depend on an open form.
  EXPECT_FALSE(to_profile(f.ws->dialog.get(), {f.ws->profiles, f.ws->state}));
}

TEST(ConnectionForm, RevealFlipsTheMask) {
  Fixture f;
  f.open();
  toggle_secret(f.ws->dialog.get(), *f.ws);
  EXPECT_TRUE(f.form().secret_revealed);
  EXPECT_FALSE(f.form().input(Field::SecretAccessKey).masked);
  toggle_secret(f.ws->dialog.get(), *f.ws);
  EXPECT_TRUE(f.form().input(Field::SecretAccessKey).masked);
}

TEST(ConnectionForm, AnEditFollowsItsConnectionNotItsPosition) {
  Fixture f;
  f.set_profiles({saved("first", "https://a.example.org"), saved("second", "https://b.example.org")});
  f.open(1);
  const auto id = f.form().connection_id;
  // The list changes under the open dialog.
  f.ws->profiles.erase(f.ws->profiles.begin());
  // Both lists must lose the same position, or profiles and connections no longer match.
  f.ws->state.connections.erase(f.ws->state.connections.begin());
  // "second" was opened at position 1 and is found by its id at 0.
  EXPECT_EQ(edited_position(f.ws->dialog.get(), {f.ws->profiles, f.ws->state}), 0u);
  f.ws->profiles.clear();
  f.ws->state.connections.clear();
  EXPECT_FALSE(edited_position(f.ws->dialog.get(), {f.ws->profiles, f.ws->state}));
  // The id is no longer in the list, so submit stops before a save begins and puts the reason in
  // both the note and the status.
  submit(*f.ws, false, nullptr);
  EXPECT_FALSE(f.ws->saving);
  EXPECT_EQ(f.form().message, "保存失败：the edited connection no longer exists");
  EXPECT_EQ(*f.ws->status, f.form().message);
  // The form stays open under its old id and does not become a new connection.
  EXPECT_EQ(f.form().connection_id, id);
}

}  // namespace
}  // namespace orvo::connection
