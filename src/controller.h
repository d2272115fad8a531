// The one controller the game reads (channel 0): an SI read started early in
// each frame and collected later in it. This holds the read protocol; the
// per-button bytes, the control methods and the demo input come with the
// controller's full module.
#pragma once

#include "port/sdk/os_io.h"

#include <cstdint>

// This frame's and last frame's buttons, and the pad as last read.
extern uint16_t padButtons;
extern uint16_t padButtonsLast;
extern ControllerPad padData;

// Creates the SI queue and binds it to the SI event, initialises the
// controllers on one channel; returns the bit pattern of those present.
uint8_t init_controller();

// Starts a read unless the save thread is busy; a read still pending is
// collected first.
void start_controller_read();

// Collects a pending read's message.
void finish_controller_read();

// The frame's processing: collects the pending read (none in a level's
// first frame, whose pad reads zero) and shifts the buttons.
void read_controller();

// Clears the buttons and the pad (every mode reset).
void reset_controller_state();

// Tests: no read pending, the SI queue recreated.
void controller_reset();

// The queue the SI read's event goes to (the replay's save gate looks for
// a thread waiting on it).
const MessageQueue *controller_si_queue();
