// A level's scripted input and per-frame trace, for tests through the
// program and the harness. PORT_LEVEL_SCRIPT names a file of lines
// "first last buttons stick_x stick_y" (level frames, buttons in hex): the
// pad of each read in those frames of mode 0x4 (other frames of that mode
// read a centred, idle pad; so do the introduction's reads on a level whose
// transport flies it, so that it plays out whole); a comma-separated list
// of files gives each level opening (mode 0x2000 asked for) the next one,
// the last one to any later opening. PORT_LEVEL_TRACE names the file that gets a
// line per level frame at its read's start (the state the frame's updates
// left), and one as mode 0x4 switches to another (the last frame's
// outcome): frame, currentDigger, enterRequest, x, y, z, heading,
// travelHeading, speed, the three airborne bytes, the deflection window,
// levelPoints, loop_done, levelWon, pauseRequest, all_targets_destroyed(),
// then for each building its destroyed flag, its parts' damage and its
// parts' falling values, then for each of the 16 effect slots the row of its
// live effect (-1 idle), the busy debris slots and the live particles, then
// the buildings' effects: for each of the two toppling slots its active
// flag, tilt, speed, over-limit count and cooldown, the four dust timers,
// and the collapse's active flag, depth, cooldown and shaking flag.
// PORT_GHOST_TRACE names the file that gets a line per level frame of
// modes 0x2000, 0x4 and 0x100 (at the next read's start, or as the mode
// switches): frame, mode in hex, the level timer as the ghost's recording
// read it and as its pose read it (-1 unread), then 1, x, y, z and alpha
// when the frame's list draws the ghost (its model matrix's translation in
// 1/32 units, the alpha of the primitive colour set after it), else 0.
// With a script the driver on foot drives on control method 1 (stick y the
// throttle, stick x the turn); a trace alone only watches: the pad and the
// control method stay as the run's own input made them.
#pragma once

// Reads the scripts and opens the traces when asked for; installs the read
// tap. Returns 1 when any is set, else 0 (nothing installed). A script
// that cannot be read or a trace that cannot be written is fatal.
int level_script_open(void);

// PORT_SOUND_TRACE names a file that gets "level frame,sound id" for each
// sound play_sound starts (opened by level_script_open; fatal when it
// cannot be written).
void sound_trace_note(int id);
