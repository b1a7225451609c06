#include "migration/view.h"

#include <QScrollArea>

#include "migration/page.h"
#include "workspace/workspace.h"

namespace orvo::migration::view {

std::string_view state_label(std::string_view state) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"draft", "草稿"},        {"previewed", "已预览"},   {"running", "进行中"},     {"paused", "已暂停"},
      {"blocked", "遇到冲突"},  {"copied", "复制完成"},    {"attention", "有失败项"}, {"verifying", "校验中"},
      {"verified", "已校验"},   {"verify_failed", "校验未通过"}, {"retiring", "正在退役"}, {"retired", "已退役"},
      {"cancelled", "已取消"},  {"failed", "失败"},
  };
  for (const auto& [text, label] : kLabels) {
    if (text == state) return label;
  }
  return "未知";
}

QWidget* render_page(workspace::Workspace& w, QWidget* current) {
  (void)page(w);
  if (current) return current;
  auto* area = new QScrollArea();
  area->setObjectName("migration-page");
  return area;
}

void open_job(workspace::Workspace& w, std::int64_t id) {
  page(w).open_job = id;
  reload_jobs(w);
}

void back_to_list(workspace::Workspace& w) {
  MigrationPage& p = page(w);
  p.open_job.reset();
  p.loaded_job.reset();
  w.notify();
}

void on_pause_clicked(workspace::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.active_run) return;
  p.active_run->control.pause->store(true);
  p.active_run->stop_repeat->store(true);
}

void on_cancel_run_clicked(workspace::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.active_run) return;
  p.active_run->control.cancel->store(true);
  p.active_run->stop_repeat->store(true);
}

}  // namespace orvo::migration::view
