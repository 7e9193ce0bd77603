#pragma once
// Whether the window system gives every window shown anew the keyboard, whatever the program
// asks. A Wayland compositor decides that alone, and weston hands the keyboard to each new
// window: there the windows the patrol shows on its own (the monitoring notice and the warning
// notice) are shown once, as the main window comes up, and from then on only change what they
// say; they are never shown anew while the user types in another window.

#include <optional>

namespace qz {

bool ShownWindowsTakeKeyboard();

// Tests of the window layer: forces the answer; nullopt goes back to the window system's own.
void SetShownWindowsTakeKeyboardForTest(std::optional<bool> value);

}  // namespace qz
