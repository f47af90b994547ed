// A one-line label whose text names something (an application, a file) that
// may be of any length.
//
// The text stays on one line and within the label's width, whatever the
// name: a name too long for the room loses its middle (two editions' names
// differ at their start or at their end), and the sentence around it keeps
// every word. Wrapping instead would make the row two or more lines high and
// move the buttons beside the label, and a name without spaces could not
// wrap at a word anyway. The full text is the label's tool tip and its
// accessible name, so that a screen reader reads the name whole. The label
// is kept so as its width changes (the layout gives it its room).
//
// Main thread only.
#pragma once

#include <QString>

class QFontMetrics;
class QLabel;

namespace tarvo {

// `format` (already localized) with its "%@" replaced by `name`, as it fits
// `width` pixels in `metrics`: whole when it fits; else with the name
// elided in the middle to the room the rest leaves; else, when even the rest
// does not fit, the whole text elided in the middle.
QString textWithElidedName(const QFontMetrics& metrics, const QString& format, const QString& name,
                           int width);

// Shows `format` with `name` on `label` as textWithElidedName gives it for
// the label's width, now and whenever the label is resized; the tool tip and
// the accessible name hold the full text. The label must not wrap its text.
// Calling it again replaces the text.
void showElidedName(QLabel& label, const QString& format, const QString& name);

}  // namespace tarvo
