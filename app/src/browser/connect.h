#pragma once
// The pane through which the workspace holds a browser model until the
// browser's view takes that place. The workspace's connect task, which
// opens browsers, is the shell's (shell/connect.h).

#include <memory>
#include <string>

#include "browser/browser.h"
#include "workspace_model/neighbours.h"

namespace orvo::browser {

// The workspace's hold on a browser model: focus, reveal, history, the
// change feed and the busy query go to the model.
class ModelPane : public workspace_model::BrowserPane {
 public:
  explicit ModelPane(ui::Handle<Browser> browser) : browser_(std::move(browser)) {}
  void focus() override;
  void reveal(const std::string& path) override;
  bool can_go_back() const override { return !browser_->history.back.empty(); }
  bool can_go_forward() const override { return !browser_->history.forward.empty(); }
  void go_history(bool forward) override;
  changes::FollowedBrowser* followed() override { return browser_->followed(); }
  bool busy() const override { return browser_->busy(); }
  const ui::Handle<Browser>& browser() const { return browser_; }

 private:
  ui::Handle<Browser> browser_;
};

}  // namespace orvo::browser
