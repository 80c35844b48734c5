// Slow parts of a command (drawing a metafile in its helper takes seconds) run
// on a worker thread while the windows go on repainting and timers tick. The
// user's clicks and keys are held off every window meanwhile, as a modal dialog
// holds them off the windows it blocks, so that nothing starts a second
// command. Closing the program window calls the work off: its wait ends at
// once and the work stops soon after (the metafile helper and whatever it
// started are killed).
#pragma once

#include "picture/picture_loader.h"

class QWidget;

namespace siatkomir {

// Runs `work` so; what it raises is raised here. Called off (CallOffSlowWork,
// or the application's end), it raises LoadCancelled.
void RunKeepingWindowsAlive(const SlowWork& work);

// Makes every picture load wait so (see SetSlowWorkRunner).
void KeepWindowsAliveDuringLoads();

// The window whose close ends the program. While work runs, a close request
// for it from the window manager closes it, also while a modal dialog is up
// (the toolkit drops such a request for a window a dialog blocks).
void SetProgramWindow(QWidget* window);

// Calls off the work that is running, if any. For the program window's close.
void CallOffSlowWork();

}  // namespace siatkomir
