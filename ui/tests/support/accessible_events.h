/*
 * Installs a process-wide Qt update handler for as long as an AccessibleEventLog lives. Qt calls
 * the handler with each event it sends on; record copies what that event type carries into an
 * AccessibleEntry and appends it to one static vector, which of and clear then work on. Handler
 * and vector are shared by all instances, so tests keep one log alive at a time: constructing
 * another empties the entries, and destroying either removes the handler.
 */
#pragma once
// Records the accessibility events the kit sends, in place of the platform's
// bridge (offscreen there is none), with what each event carries.

#include <vector>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QVariant>

namespace orvo::test {

struct AccessibleEntry {
  QAccessible::Event type;
  // Not owned, and it can dangle once the widget is gone: compare it, do not follow it later.
  QObject* object = nullptr;
  QString name;  // of the interface the event is about
  // The -1 stays where the event type has no such number, so a test can tell "not carried" from
  // offset 0.
  int position = -1;
  int start = -1;
  int end = -1;
  QString removed;
  QString inserted;
  QVariant value;
};

class AccessibleEventLog {
 public:
  AccessibleEventLog() {
    // The vector outlives each log, so entries left by an earlier test go before recording starts.
    log().clear();
    QAccessible::installUpdateHandler(&record);
  }
  ~AccessibleEventLog() { QAccessible::installUpdateHandler(nullptr); }
  AccessibleEventLog(const AccessibleEventLog&) = delete;
  AccessibleEventLog& operator=(const AccessibleEventLog&) = delete;

  // The recorded events of one type, oldest first.
  std::vector<AccessibleEntry> of(QAccessible::Event type) const {
    std::vector<AccessibleEntry> out;
    for (auto& e : log()) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }
  void clear() { log().clear(); }

 private:
  // Static because Qt takes a plain function pointer as handler, with no place for an instance.
  static std::vector<AccessibleEntry>& log() {
    static std::vector<AccessibleEntry> entries;
    return entries;
  }

  static void record(QAccessibleEvent* event) {
    AccessibleEntry e{event->type()};
    e.object = event->object();
    // Read now, not when the test looks: the name may have changed by then.
    if (QAccessibleInterface* iface = event->accessibleInterface()) e.name = iface->text(QAccessible::Name);
    switch (event->type()) {
      case QAccessible::TextInserted: {
        auto* t = static_cast<QAccessibleTextInsertEvent*>(event);
        e.position = t->changePosition();
        e.inserted = t->textInserted();
        break;
      }
      case QAccessible::TextRemoved: {
        auto* t = static_cast<QAccessibleTextRemoveEvent*>(event);
        e.position = t->changePosition();
        e.removed = t->textRemoved();
        break;
      }
      // A replacement carries both sides: "b" to "x" in "abc" gives position 1, removed "b",
      // inserted "x".
      case QAccessible::TextUpdated: {
        auto* t = static_cast<QAccessibleTextUpdateEvent*>(event);
        e.position = t->changePosition();
        e.removed = t->textRemoved();
        e.inserted = t->textInserted();
        break;
      }
      case QAccessible::TextCaretMoved:
        e.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        break;
      case QAccessible::TextSelectionChanged: {
        auto* t = static_cast<QAccessibleTextSelectionEvent*>(event);
        e.start = t->selectionStart();
        e.end = t->selectionEnd();
        break;
      }
      case QAccessible::ValueChanged:
        e.value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
        break;
      default:
        break;
    }
    log().push_back(std::move(e));
  }
};

}  // namespace orvo::test
