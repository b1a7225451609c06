#pragma once
// The QApplication of a test program, on the offscreen platform, made once
// and kept for the whole run.

#include <cstdlib>

#include <QApplication>
#include <QFontDatabase>
#include <QString>

namespace orvo::test {

inline QApplication& qt_app() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "orvo-ui-test";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The one font file that tests measuring text widths use, so the widths are
// the same on every machine. Returns its family name.
inline QString fixed_test_font() {
  static QString family = [] {
    qt_app();
    const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    if (id < 0) std::abort();  // fonts-wqy-microhei is required
    return QFontDatabase::applicationFontFamilies(id).value(0);
  }();
  return family;
}

}  // namespace orvo::test
