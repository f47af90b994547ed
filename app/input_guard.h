// No input that came before a page or an alert acts on it: for a short time
// after it has come up, a widget takes no click and no key press, as the
// platform's own alerts do. A double click on Migrate, or Return pressed
// twice, then answers nothing the user has not seen.
//
// GUI thread only.
#pragma once

#include <chrono>

class QWidget;

namespace tarvo {

// How long a page or an alert that has just come up refuses input.
inline constexpr std::chrono::milliseconds inputRefusedFor{500};

// From now for inputRefusedFor, mouse presses, releases and double clicks and
// key presses and releases aimed at `widget` or anything inside it are
// dropped. Ends early when the widget goes.
void refuseInputBriefly(QWidget& widget);

}  // namespace tarvo
