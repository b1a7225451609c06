/*
 * Builds the dialog's form from a saved or blank profile, reacts to its inputs, and turns their
 * text back into a profile to test or save. Input events come back through a weak workspace handle
 * and look up the dialog slot afresh, so they do nothing once it is empty. Saving and testing both
 * pass through to_profile and validate_profile first. The icon choice, the picked provider and the
 * endpoint are kept apart in the form, and their precedence is settled only when a profile or an
 * avatar is derived.
 */
#include "connection/form.h"

#include <algorithm>

#include "connection/save.h"
#include "profiles/providers.h"
#include "text/text.h"
#include "workspace_model/workspace.h"

namespace orvo::connection {

namespace {

// In the order of ConnectionField, whose value is the index here and in the form's arrays.
constexpr std::array<std::string_view, kFieldCount> kPlaceholders = {
    "我的存储", kEndpointPlaceholder, "us-east-1", "bucket", "Access Key ID", "Secret Access Key", "可选，如 data/",
};

std::string trimmed(const text_input::TextInput& input) { return std::string(text::trim_white_space(input.text())); }

bool is_preset(std::string_view id) { return providers::preset(id) != nullptr; }

// The provider an opened profile shows: its endpoint's, else its icon's.
std::optional<std::string> provider_of(const profiles::Profile& p) {
  const std::string_view detected = providers::detect_from_endpoint(p.endpoint);
  if (is_preset(detected)) return std::string(detected);
  if (p.icon && is_preset(*p.icon)) return *p.icon;
  return std::nullopt;
}

// Drops the marks of one field only; other fields' marks and the form's message stay.
void drop_marks(ConnectionForm& form, ConnectionField field) {
  std::erase_if(form.errors, [field](const FieldMark& m) { return m.field == field; });
}

}  // namespace

std::string_view placeholder(ConnectionField field) { return kPlaceholders[static_cast<std::size_t>(field)]; }

std::string error_note(std::string_view prefix, const CoreError& error) {
  return std::string(prefix) + error.full();
}

void ConnectionForm::open(workspace_model::Workspace& w, std::optional<std::size_t> editing, QWidget* window) {
  if (w.saving || w.loading) return;
  // A position past the end opens a blank form instead of failing.
  if (editing && *editing >= w.profiles.size()) editing.reset();
  const profiles::Profile source = editing ? w.profiles[*editing] : profiles::Profile{};

  auto form = std::make_shared<ConnectionForm>();
  form->editing = editing.has_value();
  // A new connection takes next_id + 1: with next_id 7 the form holds 8.
  form->connection_id = editing && *editing < w.state.connections.size() ? w.state.connections[*editing].id
                                                                           : w.state.next_id + 1;
  // Pointers into `source`, in ConnectionField order, so values[i] fills inputs[i].
  const std::array<const std::string*, kFieldCount> values = {
      &source.name,          &source.endpoint,          &source.region, &source.bucket,
      &source.access_key_id, &source.secret_access_key, &source.root,
  };
  text_input::TextInputStyle style = workspace_model::input_style(w.theme);
  // Scaled once, as the form opens: a font size of 14 at zoom 1.5 becomes 21.
  style.font_size *= w.zoom;
  style.line_height *= w.zoom;
  // Weak because the workspace owns the form and the form its subscriptions: a strong handle in
  // the callbacks would close a cycle and keep all of them alive.
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  QPointer<QWidget> win(window);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    auto input = text_input::TextInput::create(style);
    input->placeholder = std::make_shared<const std::string>(kPlaceholders[i]);
    // Set before the subscription below exists, so filling the form never reaches on_field_event.
    input->set_text(*values[i]);
    // The opening text is not an edit the user could undo.
    input->history = {};
    const auto field = static_cast<ConnectionField>(i);
    input->masked = field == ConnectionField::SecretAccessKey;
    form->subscriptions[i] = input->subscribe([weak, field, win](const text_input::TextInputEvent& event) {
      weak.update([&](workspace_model::Workspace& ws) { on_field_event(ws, field, event, win); });
    });
    form->inputs[i] = std::move(input);
  }
  form->provider = provider_of(source);
  form->icon_choice = source.icon;
  form->shared_thumbnails = source.shared_thumbnails;
  form->virtual_host_style = source.virtual_host_style;
  // A saved profile's host style counts as chosen, so a provider pick does not overwrite it.
  form->virtual_host_touched = form->editing;
  // The older form goes first, which stops its test.
  w.dialog.reset();
  w.dialog = std::move(form);
  w.notify();
}

std::optional<std::size_t> edited_position(const ConnectionForm* form, SavedList list) {
  if (!form || !form->editing) return std::nullopt;
  // Bounded by the shorter list, so a returned position is valid in both. With ids 3, 5, 9 and
  // connection_id 5 the answer is 1.
  for (std::size_t i = 0; i < list.state.connections.size() && i < list.profiles.size(); ++i) {
    if (list.state.connections[i].id == form->connection_id) return i;
  }
  return std::nullopt;
}

std::optional<profiles::Profile> to_profile(const ConnectionForm* form, SavedList list) {
  if (!form) return std::nullopt;
  profiles::Profile p;
  p.name = trimmed(form->input(ConnectionField::Name));
  p.endpoint = trimmed(form->input(ConnectionField::Endpoint));
  p.region = trimmed(form->input(ConnectionField::Region));
  p.bucket = trimmed(form->input(ConnectionField::Bucket));
  p.access_key_id = trimmed(form->input(ConnectionField::AccessKeyId));
  p.secret_access_key = trimmed(form->input(ConnectionField::SecretAccessKey));
  p.root = trimmed(form->input(ConnectionField::Root));
  // An explicit icon wins. Otherwise the picked provider is stored as the icon, but only when the
  // endpoint does not reveal a provider itself; provider_of reads it back when the profile is
  // opened again.
  if (form->icon_choice) {
    p.icon = form->icon_choice;
  } else if (form->provider && providers::detect_from_endpoint(p.endpoint) == providers::kLetter) {
    p.icon = form->provider;
  }
  p.virtual_host_style = form->virtual_host_style;
  // Carried over only while the edited connection is still listed; a new connection starts with
  // false.
  p.shared_thumbnails = form->editing && edited_position(form, list) ? form->shared_thumbnails : false;
  return p;
}

bool validate_profile(ConnectionForm* form, const profiles::Profile& profile) {
  std::vector<FieldMark> marks;
  if (profile.endpoint.find('<') != std::string::npos && profile.endpoint.find('>') != std::string::npos) {
    marks.push_back({ConnectionField::Endpoint, std::string(kMarkEndpoint)});
  }
  if (profile.bucket.empty()) marks.push_back({ConnectionField::Bucket, std::string(kMarkBucket)});
  const bool passed = marks.empty();
  if (form) {
    // Replaces the old marks even on success, so an earlier failure leaves none behind. The
    // message changes only on failure.
    form->errors = std::move(marks);
    if (!passed) form->message = std::string(kNoteFixMarks);
  }
  return passed;
}

void submit(workspace_model::Workspace& w, bool connect, QWidget* window) {
  const SavedList list{w.profiles, w.state};
  auto profile = to_profile(w.dialog.get(), list);
  // None means the slot is empty, so `*w.dialog` below is reached only with a form.
  if (!profile) return;
  // While a save runs the form is not checked, and its marks stay as they were.
  if (w.saving || !validate_profile(w.dialog.get(), *profile)) {
    w.notify();
    return;
  }
  ConnectionForm& form = *w.dialog;
  ListChange change = current_list(list);
  // The index a push_back will take, so it is read before the list grows: with three profiles the
  // new one lands at 3.
  std::size_t position = change.profiles.size();
  if (form.editing) {
    // Looked up by id again, since the list may have changed while the dialog was open.
    const auto at = edited_position(&form, list);
    if (!at) {
      form.message = std::string(kSaveFailed) + std::string(kEditedGone);
      w.set_status(form.message);
      w.notify();
      return;
    }
    position = *at;
    change.profiles[position] = std::move(*profile);
  } else {
    change.profiles.push_back(std::move(*profile));
    // Grows `ids` along with `profiles`; the new entry has no id yet.
    change.ids.push_back(std::nullopt);
  }
  save_profiles(w, std::move(change), connect, position, window);
}

void close(workspace_model::Workspace& w) {
  // Without an open dialog the focus is left where it is.
  if (!w.dialog) return;
  w.dialog.reset();
  w.focus_workspace();
  w.notify();
}

void on_field_event(workspace_model::Workspace& w, ConnectionField field, text_input::TextInputEvent event,
                    QWidget* window) {
  ConnectionForm* form = w.dialog.get();
  if (!form) return;
  switch (event) {
    case text_input::TextInputEvent::Changed:
      // An edit clears its own field's marks; the next validation decides whether they return.
      drop_marks(*form, field);
      w.notify();
      break;
    case text_input::TextInputEvent::Submit:
      submit(w, true, window);
      break;
    case text_input::TextInputEvent::Cancel:
      close(w);
      break;
  }
}

void toggle_virtual_host(ConnectionForm* form, ui::Entity& host) {
  if (!form) return;
  form->virtual_host_style = !form->virtual_host_style;
  // From here on pick_provider leaves the host style alone.
  form->virtual_host_touched = true;
  host.notify();
}

void toggle_secret(ConnectionForm* form, ui::Entity& host) {
  if (!form) return;
  form->secret_revealed = !form->secret_revealed;
  auto& secret = form->input(ConnectionField::SecretAccessKey);
  secret.masked = !form->secret_revealed;
  // The input and the host are separate entities, and both show the change, so each is notified.
  secret.notify();
  host.notify();
}

void on_icon_choice_click(ConnectionForm* form, ui::Entity& host, std::string choice) {
  if (!form) return;
  form->icon_choice = std::move(choice);
  host.notify();
}

void pick_provider(ConnectionForm* form, ui::Entity& host, std::size_t index) {
  if (!form) return;
  const auto table = providers::presets();
  // Entry 0 and anything past the table clear the provider but leave the inputs' text. Entry k is
  // row k - 1, so an index equal to table.size() is still valid.
  if (index == 0 || index > table.size()) {
    form->provider.reset();
    host.notify();
    return;
  }
  const providers::ProviderPreset& row = table[index - 1];
  form->provider = std::string(row.id);
  auto fill = [&](ConnectionField field, std::string& remembered, std::string_view value) {
    auto& input = form->input(field);
    const std::string now = trimmed(input);
    // Overwrites only a blank input or text the last pick wrote. If a pick filled in "a", the next
    // may replace it with "b", but a typed "c" stays.
    if (!now.empty() && now != remembered) return;
    input.set_text(value);
    // Remembered so that the next pick can tell this text from the user's own.
    remembered = std::string(value);
    drop_marks(*form, field);
  };
  fill(ConnectionField::Endpoint, form->fill_endpoint, row.endpoint);
  fill(ConnectionField::Region, form->fill_region, row.region);
  if (!form->virtual_host_touched) form->virtual_host_style = row.virtual_host_style;
  host.notify();
}

ProviderNames provider_names(const ConnectionForm* form) {
  ProviderNames out;
  out.names.emplace_back(kCustomProvider);
  const auto table = providers::presets();
  for (std::size_t i = 0; i < table.size(); ++i) {
    out.names.emplace_back(table[i].name);
    // Shifted by one because the custom entry comes first; without a match `current` stays 0.
    if (form && form->provider && *form->provider == table[i].id) out.current = i + 1;
  }
  return out;
}

std::string current_appearance(const ConnectionForm& form) {
  // An icon choice that is no preset id shows as the letter.
  if (form.icon_choice) return is_preset(*form.icon_choice) ? *form.icon_choice : std::string(providers::kLetter);
  // Reads the live input, so the avatar follows the endpoint as it is typed. The picked provider
  // counts only when detection yields the letter, the same order as in to_profile.
  const std::string_view detected = providers::detect_from_endpoint(trimmed(form.input(ConnectionField::Endpoint)));
  if (detected == providers::kLetter && form.provider) return *form.provider;
  return std::string(detected);
}

std::string avatar_name(const ConnectionForm& form) {
  std::string name = trimmed(form.input(ConnectionField::Name));
  return name.empty() ? trimmed(form.input(ConnectionField::Bucket)) : name;
}

void on_test_clicked(workspace_model::Workspace& w) {
  auto profile = to_profile(w.dialog.get(), {w.profiles, w.state});
  if (!profile) return;
  // A failed check returns before `test_run` is assigned, so a test already running goes on.
  if (!validate_profile(w.dialog.get(), *profile)) {
    w.notify();
    return;
  }
  ConnectionForm& form = *w.dialog;
  form.testing = true;
  form.message = std::string(kNoteTesting);
  // Assigning drops the test still running, and with it its outcome.
  form.test_run = test_task(std::move(*profile), ui::WeakHandle<workspace_model::Workspace>(w.shared_from_this()));
  w.notify();
}

}  // namespace orvo::connection
