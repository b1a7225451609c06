#pragma once
// Key presses that carry non-ASCII text, one character each, as a keyboard
// layout gives them (QTest's key clicks take ASCII only).

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace orvo::test {

inline void type_text(QWidget* w, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(w, &release);
  }
}

}  // namespace orvo::test
