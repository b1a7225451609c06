#pragma once
// Opening a connection in a browser: the workspace's connect task, and the
// pane through which the workspace holds a browser model until the
// browser's view takes that place.

#include <memory>
#include <string>

#include "browser/browser.h"
#include "shell/neighbours.h"

namespace orvo::browser {

// The workspace's hold on a browser model: focus, reveal, history, the
// change feed and the busy query go to the model.
class ModelPane : public shell::BrowserPane {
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

namespace data {

// Builds the connection's storage client and lists its root on the core
// runtime, then, on the UI thread while the workspace lives: clears
// `connecting`; on success creates the browser (attach task and first
// load started, a pending path revealed), adds it to the workspace and sets
// "已连接"; on failure stores "连接“<name>”失败：<reason>" for the
// connection, which its page shows.
// Dropping the task drops the result; the job itself runs to its end.
ui::UiTask connect_and_open(shell::ConnectRequest request);

}  // namespace data

// Makes the workspace open connections through connect_and_open.
void install();

}  // namespace orvo::browser
