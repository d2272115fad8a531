// The ROM image: choosing the file, reading it whole in the console's
// big-endian ("z64") byte order, checking it against the supported release,
// and access to it. The image is built once at start-up and never changes.
#pragma once

#include <cstdint>
#include <string>

// Returns the ROM or pack path to use. The given path when it opens; else,
// when interactive and the preference folder is available, the path kept in
// its "rom-path.txt" when that is acceptable, else the file picked in an
// open-file dialog (kept in "rom-path.txt"); else the given path unchanged.
// When the preference folder was used, *save_path_out becomes its
// "marrowquist.eep". A cancelled dialog is fatal.
std::string rom_choose(const char *path, int interactive, std::string *save_path_out);

// Start-up's one call to make the image: builds it from a pack, or reads the
// file whole, normalises its byte order and compares its SHA-1 with the
// supported release's. Every failure is fatal; a wrong SHA-1 only warns
// while PORT_ROM_ANY is a non-zero integer.
void rom_load(const char *path);

// 1 for a pack, or for a file of 1 byte to 64 MB in a known byte order that
// is the supported release (or any such file while PORT_ROM_ANY is set, or
// when the build knows no release SHA-1); else 0. Never fatal.
int rom_is_acceptable(const char *path);

// How start-up treats an image whose SHA-1 is `digest` (40 lower-case hex
// digits), given the release's (`release_sha1`, "" when the build has none)
// and whether PORT_ROM_ANY is a non-zero integer.
enum RomVerdict {
    rom_verdict_release,   // the supported release: runs silently
    rom_verdict_unchecked, // no release SHA-1 to judge by: runs, saying it is not checked
    rom_verdict_allowed,   // another image under PORT_ROM_ANY: runs after a warning
    rom_verdict_refused,   // another image: fatal
};
RomVerdict rom_judge(const char *digest, const char *release_sha1, int any_allowed);

// The fatal error when no ROM was given and `path` (the default name) is not
// in the current folder: one line saying where it looked and how to give
// one. `list_path` is the preference folder's "rom-path.txt" when that was
// looked at too and no file chooser could ask; null otherwise.
[[noreturn]] void rom_fatal_no_rom(const char *path, const char *list_path);

// Copies old_name from the older "Tolvrane" preference folder beside
// pref_path (which must end in "Marrowquist" and a separator) to new_path,
// unless new_path already opens.
void rom_migrate_file(const char *pref_path, const char *old_name, const char *new_path);

// 0 when size < 64 or the first word is none of the three byte orders; else
// converts the buffer in place to the console's order and returns 1. Only
// whole halfwords (v64) or words (n64) move; trailing bytes stay. The
// loader applies the same rule a piece at a time as the image is read.
int rom_normalise_order(uint8_t *buffer, uint64_t size);

// The image in the console's byte order, and its size in bytes.
const uint8_t *rom_image();
uint32_t rom_image_size();

// Installs an image made elsewhere (a pack build, a test); takes ownership
// of a block from malloc.
void rom_install_image(uint8_t *image, uint32_t size);

// Tests: the SHA-1 compared with (40 lower-case hex digits, or "" for none),
// and a clean state (no image, the built-in SHA-1).
void rom_set_release_sha1(const char *hex);
const char *rom_release_sha1();
void rom_reset();
