/*
 * Checks a workspace form and converts it into the record that gets saved. check_workspace_form
 * gathers problems instead of stopping at the first: names, each mount by itself, pairs of mounts
 * that overlap in the same storage, then the limits. workspace_to_save repeats only the limits
 * part, so run the check before it. Both take mount names through mount_name_key, so the name that
 * was checked is the name that is stored.
 */
#include "settings/host/form_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "settings/host/mounts.h"
#include "text/text.h"
#include "workspace/path.h"

namespace orvo::settings::host {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }
// Returns a view into `s`, so the string must outlive the result.
std::string_view or_unnamed(const std::string& s) { return s.empty() ? std::string_view("未命名") : s; }

// Only the ends are stripped: "/a//b/" gives "a//b", and "/" gives an empty view.
std::string_view strip_slashes(std::string_view p) {
  while (p.starts_with('/')) p.remove_prefix(1);
  while (p.ends_with('/')) p.remove_suffix(1);
  return p;
}

std::string storage_identity(const MountForm& m, const profiles::Profile& c) {
  // A blank bucket means the connection's own, so a mount that names that bucket and one that
  // leaves it blank compare as the same storage.
  const std::string bucket = text::is_blank(m.bucket) ? trimmed(c.bucket) : trimmed(m.bucket);
  return fmt::format("{}\n{}\n{}\n{}", trimmed(c.endpoint), trimmed(c.region), bucket, trimmed(c.root));
}

std::string normalised_prefix(std::string_view prefix) {
  std::string p(strip_slashes(text::trim_white_space(prefix)));
  // The closing slash makes the comparison go by whole segments: "a/" is no prefix of "ab/",
  // though "a" is one of "ab". An empty prefix stays empty and so contains every other.
  if (!p.empty()) p += '/';
  return p;
}

}  // namespace

// Composed and decomposed spellings of an accented letter give the same key and count as
// duplicates.
std::string mount_name_key(std::string_view name) {
  const std::string_view t = text::trim_white_space(name);
  if (auto n = text::nfc(t)) return std::move(*n);
  return std::string(t);
}

std::vector<std::string> check_workspace_form(const WorkspaceForm& form, const profiles::ProfileList& connections,
                                              const std::vector<std::string>& other_names) {
  std::vector<std::string> problems;
  const std::string name = trimmed(form.name);
  if (name.empty()) {
    problems.emplace_back("工作区名称不能为空");
  } else if (std::find(other_names.begin(), other_names.end(), name) != other_names.end()) {
    problems.push_back(fmt::format("已有名为「{}」的工作区", name));
  }
  if (form.mounts.empty()) problems.emplace_back("至少需要一个挂载");

  // `accepted` holds only names that passed, while `names` and `found` get one entry per mount, so
  // their indices match form.mounts in the pair check below.
  std::vector<std::string> accepted;
  std::vector<std::string> names;
  std::vector<const profiles::Profile*> found;
  for (const MountForm& m : form.mounts) {
    const std::string a = mount_name_key(m.name);
    names.push_back(a);
    // A name gets one problem at most. The slash test comes before the path parse, where "/a/b"
    // would read as two segments.
    if (a.empty()) {
      problems.emplace_back("挂载名称不能为空");
    } else if (a.find('/') != std::string::npos) {
      problems.push_back(fmt::format("挂载「{}」不能包含 /", a));
    } else if (std::find(accepted.begin(), accepted.end(), a) != accepted.end()) {
      problems.push_back(fmt::format("挂载名称「{}」重复", a));
    } else if (!workspace::path::parse("/" + a)) {
      problems.push_back(fmt::format("挂载名称「{}」无效", a));
    } else {
      accepted.push_back(a);
    }
    const std::string_view p = strip_slashes(text::trim_white_space(m.prefix));
    // An empty prefix is allowed; "mount" only fills the first segment for the parser.
    if (!p.empty() && !workspace::path::parse(fmt::format("/mount/{}/", p))) {
      problems.push_back(fmt::format("「{}」的前缀无效", a));
    }
    const profiles::Profile* c = unique_connection(connections, m.connection);
    if (!c) problems.push_back(fmt::format("挂载「{}」的连接不存在或有重名", or_unnamed(a)));
    found.push_back(c);
  }

  for (std::size_t i = 0; i < form.mounts.size(); ++i) {
    if (!found[i]) continue;
    const std::string id_i = storage_identity(form.mounts[i], *found[i]);
    const std::string p_i = normalised_prefix(form.mounts[i].prefix);
    // Starting at i + 1 visits each pair once and never compares a mount with itself.
    for (std::size_t j = i + 1; j < form.mounts.size(); ++j) {
      if (!found[j] || storage_identity(form.mounts[j], *found[j]) != id_i) continue;
      const std::string p_j = normalised_prefix(form.mounts[j].prefix);
      if (p_i.starts_with(p_j) || p_j.starts_with(p_i)) {
        problems.push_back(
            fmt::format("「{}」和「{}」在同一命名空间下的前缀互相包含", or_unnamed(names[i]), or_unnamed(names[j])));
      }
    }
  }

  if (auto limits = parse_limits_form(form.limits); !limits) problems.push_back(std::move(limits.error()));
  return problems;
}

std::vector<std::string> other_form_names(const std::vector<WorkspaceForm>& forms, std::size_t selected) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // If `selected` is past the end, all names are returned.
    if (i != selected) names.push_back(trimmed(forms[i].name));
  }
  return names;
}

Checked<agent_config::Workspace> workspace_to_save(const WorkspaceForm& form) {
  auto limits = parse_limits_form(form.limits);
  if (!limits) return std::unexpected(std::move(limits.error()));
  agent_config::Workspace ws;
  ws.name = trimmed(form.name);
  for (const MountForm& m : form.mounts) {
    agent_config::MountConfig mc;
    mc.name = mount_name_key(m.name);
    mc.profile = m.connection;
    mc.bucket = trimmed(m.bucket);
    // Only white space is trimmed here; slashes at the ends are kept as typed.
    mc.prefix = trimmed(m.prefix);
    // A mode other than 1 or 2 is saved as Read.
    mc.mode = m.mode == 1 ? agent_config::MountMode::Write
              : m.mode == 2 ? agent_config::MountMode::Full
                            : agent_config::MountMode::Read;
    ws.mounts.push_back(std::move(mc));
  }
  ws.limits = *limits;
  return ws;
}

}  // namespace orvo::settings::host
