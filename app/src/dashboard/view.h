#pragma once
// The dashboard's widgets: the body under the tab strip (empty state,
// loading line, overview or a connection's page, and the error line) and
// the pieces of a connection's page. The body keeps the inputs it was built
// from and rebuilds only when they change, and then only the parts that read
// what changed. Element ids are object names ("storage-row:2").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QBoxLayout>
#include <QScrollArea>
#include <QWidget>

#include "dashboard/model.h"
#include "profiles/profile.h"
#include "state/state.h"
#include "stats/records.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::dashboard {

class Box;

// What a build of the body reads; equal inputs give an equal body.
struct BodyInputs {
  profiles::ProfileList profiles;
  std::vector<std::uint64_t> ids;
  std::optional<stats::DashboardStats> stats;
  std::optional<std::string> error;
  std::optional<std::string> key;
  bool counts = false;
  bool wide = true;
  bool loading = false;
  float zoom = 1;
  theme::Hsla background;
  theme::Hsla foreground;
  std::int64_t minute = 0;  // relative times move on with it
  bool operator==(const BodyInputs&) const = default;
};
BodyInputs body_inputs(const workspace_model::Workspace& w, std::int64_t now);

// What a part reads of the inputs: the measure, the minute, the width, the
// selected connection's page (its profile, its statistics, zoom and theme),
// or everything else as well.
enum Reads : unsigned { ReadsCounts = 1, ReadsMinute = 2, ReadsWidth = 4, ReadsPage = 8, ReadsRest = 16 };
// What changed from `before` to `after` as Reads bits; all bits without
// `before`. A change of the page is a change of the rest as well.
unsigned changed_inputs(const std::optional<BodyInputs>& before, const BodyInputs& after);

// One widget of a column, kept from the last build under the same id while
// nothing it reads changed, else made by `build`.
struct Part {
  QString id;
  unsigned reads = ReadsRest;
  std::function<QWidget*()> build;
  Qt::Alignment align = {};
};
// Lays `parts` out in order as the only widgets of `layout`, keeping the
// ones still valid after `changed`; the rest of its old widgets go.
std::vector<QWidget*> place_parts(QBoxLayout* layout, const std::vector<Part>& parts, unsigned changed);

// "dashboard-body": scrolls vertically and centres its column.
class BodyView : public QScrollArea {
  Q_OBJECT
 public:
  BodyView();
  const std::optional<BodyInputs>& built_from() const { return inputs_; }
  void rebuild(workspace_model::Workspace& w, BodyInputs inputs);

 private:
  std::optional<BodyInputs> inputs_;
  QWidget* column_ = nullptr;
};

// The body for the workspace's render: `current` when nothing it shows
// changed, else `current` rebuilt, or a new body.
QWidget* render_body(workspace_model::Workspace& w, QWidget* current);

// The parts of a connection's page, top down, or none when no profile has
// the selected key.
std::optional<std::vector<Part>> connection_parts(workspace_model::Workspace& w, const stats::DashboardStats& stats,
                                                  std::int64_t now);
// The "打开" button of profile `i`.
Box* open_button(workspace_model::Workspace& w, std::size_t i);
// One of the three lists ("largest-folders", "largest-files", "recent-files").
QWidget* render_list(workspace_model::Workspace& w, const char* list_id, std::vector<ListRow> rows, std::size_t profile);
// The monthly chart's legend items, its month columns and the histogram's
// bucket columns, each numbered from 0.
std::vector<QWidget*> panel_children(workspace_model::Workspace& w, const std::vector<std::pair<std::string, theme::Hsla>>& legend);
std::vector<QWidget*> month_bars(workspace_model::Workspace& w, const std::vector<MonthRecord>& months, std::int64_t tallest);
std::vector<QWidget*> size_histogram_bars(workspace_model::Workspace& w, const std::vector<stats::SizeBucket>& buckets);

}  // namespace orvo::dashboard
