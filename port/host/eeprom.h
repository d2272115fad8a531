// The EEPROM save file: the game's 4 Kbit EEPROM (64 blocks of 8 bytes) kept
// as a 512-byte file in the console's byte order, no header. The file is
// read once, at the first access, and replaced whole at each finished save.
#pragma once

#include <cstdint>

constexpr int EEPROM_BLOCKS = 64;
constexpr int EEPROM_BLOCK_SIZE = 8;
constexpr int EEPROM_SIZE = EEPROM_BLOCKS * EEPROM_BLOCK_SIZE;

// The save file's path as given ("marrowquist.eep" by default).
const char *eeprom_path(void);

// Start-up, before the game runs (else the first access): resolves the save
// path and, when it names a regular file or nothing yet, takes the lock
// "FILE.lock" beside it for the run's life. A device, a folder or a FIFO
// gets no lock (the first access refuses it). 1 when this run may write the
// save; 0 when another run holds the lock: this run never writes it (its
// first access says so).
int eeprom_open(void);

// The run's end (and the fatal path): removes the lock file this run holds
// and lets the lock go; nothing is left beside the save.
void eeprom_close(void);

// Tests: forgets the image and lets the lock go, so the next access reads
// the file again.
void eeprom_reset(void);

// Copies block (below 64) to out in the game's native order; blocks 64 and
// above leave out unchanged. A missing, unreadable or short file reads as
// zeros.
void eeprom_file_read(uint32_t block, uint8_t *out);

// Stores block (below 64; others are ignored). The save file only ever
// holds a finished save (the semaphore at write-complete, the record's check
// bytes and its kept best times right, as the game reads them): the write
// that finishes one replaces the file with the whole image, written to a
// temporary file in the same folder, synced and renamed over the save; the
// writes before it stay in memory. So a kill at any moment leaves the last
// finished save (or, before the first, no file). A failed write warns (once
// while the cause lasts) and leaves the save file as it was; the image in
// memory keeps the block either way. The run's first replace keeps the save
// as read: a good one as "FILE.bak", a damaged one beside a good copy as
// "FILE.bak.1" to "FILE.bak.8" (the oldest giving way), else as "FILE.bak".
// A file that is no whole image is kept aside as before, never replaced. A
// file that reads as damaged beside a good copy reads as that copy. The
// lock is taken by eeprom_open; a run that finds it taken says so at the
// first access and never writes the save. A file holding an erased
// game (a new-game record, named "NEW GAME", its check bytes right, the
// semaphore at write-in-progress) reads as it is.
void eeprom_file_write(uint32_t block, const uint8_t *data);

// The game erased its save: replaces the file now with the image as it
// stands, though no finished save, the same way and with the same keeping
// of the save as read (so the erased save stays as "FILE.bak") and the same
// warning on failure.
void eeprom_file_commit(void);

// Where the game keeps its four 256-byte player records and the 128 bytes
// of best times after them (null: unknown). The game's boot calls it once
// its players' records exist (the save thread's issue, F1); until then no
// block is converted.
void eeprom_set_save_records(const uint8_t *records);

// The CRC of 32 bytes of the game's save records as the console computes
// it: over the bytes in the console's byte order.
uint8_t n64_save_block_crc(const uint8_t *block);

// Whether the run's last finished save is not in the file: its write failed
// (and none after it worked), or the save path was refused. A run that
// found the save locked by another never writes it, as it said.
int eeprom_save_lost(void);

// The image in the file's byte order (tests).
const uint8_t *eeprom_image(void);
