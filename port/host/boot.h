// The game's boot as start-up runs it: the fill of the game's fixed assets,
// the front end's initial values and its ROM range, then the boot thread.
#pragma once

// Fills the game's modules from the image, keeps the front end's initial
// variable values, hands the front end's ROM range to its loader, then
// creates and starts the boot thread (id 0, priority 127) whose entry runs
// boot_game. No game code runs before the main loop's first pass.
void n64_boot(void);
