#pragma once

// Registers the pictures compiled into the ui library (a static library's resources are
// not registered on their own). Safe to call more than once.
void InitUiResources();
