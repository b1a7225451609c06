#pragma once
// A connection's square badge: the provider's logo on its brand colour, the
// provider's short label where it has no logo, or the first letter of the
// connection's name on one of twelve colours. Text and logo take black or
// white, whichever reads on the background. Painted, fixed size; the caller
// picks size, corner radius and text size in pixels.

#include <QString>
#include <QWidget>

#include "profiles/providers.h"

namespace orvo::providers {

class ProviderIcon : public QWidget {
 public:
  ProviderIcon(Avatar avatar, float size, float radius, float text_size, QWidget* parent = nullptr);

  const Avatar& avatar() const { return avatar_; }
  // What the badge shows as text: the short label or the letter; empty for a logo.
  const QString& shown_text() const { return text_; }
  // The logo's asset path, or empty.
  const QString& logo_path() const { return logo_; }
  float font_size() const { return font_size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Avatar avatar_;
  float size_;
  float radius_;
  float font_size_;
  QString text_;
  QString logo_;
};

// The badge element for `avatar`; owned by `parent` when one is given.
ProviderIcon* provider_icon(const Avatar& avatar, float size, float radius, float text_size, QWidget* parent = nullptr);

}  // namespace orvo::providers
