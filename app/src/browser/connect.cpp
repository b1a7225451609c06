/*
 * Carries the workspace's focus, reveal and history requests into the held browser model, each
 * inside one ui::update so that the change runs as an update of the browser.
 */
#include "browser/connect.h"

#include "browser/navigation.h"
#include "browser/operations.h"

namespace orvo::browser {

void ModelPane::focus() {
  ui::update(*browser_, [](Browser& b) {
    b.layout.focus = FocusTarget::List;
    b.notify();
  });
}

void ModelPane::reveal(const std::string& path) {
  ui::update(*browser_, [&](Browser& b) { browser::reveal(Navigator(b), path); });
}

void ModelPane::go_history(bool forward) {
  ui::update(*browser_, [&](Browser& b) { browser::go_history(Navigator(b), forward); });
}

}  // namespace orvo::browser
