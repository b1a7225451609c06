#pragma once
// How assistive tools see a ListView: a list (with the table interface, one
// column) whose children are the rows in view. A row's interface is made on
// demand, for a row in view or one asked for by index, and only a bounded
// number are kept, so a list of 100,000 rows never holds 100,000 of them.

#include <cstddef>
#include <optional>

class QAccessibleInterface;

namespace orvo::ui {

class ListView;

// Installs the interface factory (once; every ListView calls it).
void install_list_accessibility();

// The interface of row `ix` of `view` (made when missing), or null past the end.
QAccessibleInterface* accessible_row(ListView* view, std::size_t ix);

// The events behind ListView::announce_*.
void send_current_row_event(ListView* view);
void send_selection_event(ListView* view, std::optional<std::size_t> row);
void send_rows_in_view_event(ListView* view);

}  // namespace orvo::ui
