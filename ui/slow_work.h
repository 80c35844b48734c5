// Slow parts of a command (drawing a metafile in its helper takes seconds) run
// on a worker thread while the windows go on repainting and timers tick. Input
// waits until the work is done, as under a modal dialog; the program's end
// (closing the main window) calls the work off and waits for it to stop.
#pragma once

#include "picture/picture_loader.h"

namespace siatkomir {

// Runs `work` so; what it raises is raised here. Called off by the program's
// end, it raises LoadCancelled.
void RunKeepingWindowsAlive(const SlowWork& work);

// Makes every picture load wait so (see SetSlowWorkRunner).
void KeepWindowsAliveDuringLoads();

}  // namespace siatkomir
