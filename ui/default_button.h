// Draws a push button as its window's default button, the one Enter presses.
// What Enter does stays the window's business: the button's own answer to
// Enter (which would also take Shift+Enter) is handed on to its window.
#pragma once

class QPushButton;

namespace siatkomir {

void MarkDefaultButton(QPushButton* button);

}  // namespace siatkomir
