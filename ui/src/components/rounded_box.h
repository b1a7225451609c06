#pragma once

// A rounded box painted in one colour, behind whatever its layout holds.

#include <QWidget>

#include "theme/color.h"

namespace orvo::components {

class RoundedBox : public QWidget {
 public:
  explicit RoundedBox(QWidget* parent = nullptr) : QWidget(parent) {}
  RoundedBox(theme::Hsla fill, qreal radius, QWidget* parent = nullptr)
      : QWidget(parent), fill_(fill), radius_(radius) {}
  void set_fill(theme::Hsla fill, qreal radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  theme::Hsla fill_;
  qreal radius_ = 0;
};

}  // namespace orvo::components
