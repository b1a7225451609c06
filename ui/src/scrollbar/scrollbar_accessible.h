#pragma once
// How assistive tools see the list's scrollbar strip: a scroll bar whose
// value is the list's scroll offset in pixels, from 0 to the furthest the
// list scrolls, a row at a step; setting the value scrolls the list.

namespace orvo::scrollbar {

class ScrollbarStrip;

// Installs the interface factory (once; every strip calls it).
void install_scrollbar_accessibility();

// The list scrolled: tells assistive tools the strip's new value.
void send_scrollbar_value_event(ScrollbarStrip* strip);

}  // namespace orvo::scrollbar
