#pragma once

// Lowers the calling thread's priority below that of the window's thread, so that work in
// the background never takes the cores from the user interface. On Linux each thread is
// a task of its own and `niceSteps` is added to its nice value (up to 19); Windows has
// one below-normal level.
void LowerCurrentThreadPriority(int niceSteps);
