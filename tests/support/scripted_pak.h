// A controller pak whose answers a test scripts: a note per slot kept in
// memory, statuses queued for the next transfers, and counts of the calls.
#pragma once

#include "src/frontend/pfs_handler.h"

#include <cstring>
#include <deque>
#include <tuple>
#include <vector>

struct ScriptedPak {
    int32_t present = 0;          // 0: port 1 holds a pak
    uint8_t query_error = 0;      // port 1's error byte in the controllers' query
    int32_t init_result = 0;      // the pak's start on port 1
    int32_t eeprom = 1;           // the EEPROM probe's answer
    int32_t repair_result = 0;
    std::deque<int32_t> transfer_results;  // taken one a transfer before it runs
    std::deque<int32_t> find_results;      // taken one a note lookup
    int32_t finds = 0;
    // Slots with no note: a lookup answers invalid (5) until one is created.
    bool missing[4] = {};
    std::deque<int32_t> create_results;  // taken one a creation; none left: success
    std::vector<int32_t> created;        // the slot of each creation asked for
    int32_t transfers = 0;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> log;  // file, write, offset of each transfer
    int32_t repairs = 0;
    uint8_t notes[4][PAK_NOTE_BYTES] = {};
    std::vector<PakNoteState> note_states;  // by file number; a zero size is no note
    std::vector<int32_t> states_asked;      // the file numbers asked about
    std::vector<PakNoteState> removed;      // the notes asked to be deleted

    static ScriptedPak &current()
    {
        static ScriptedPak pak;
        return pak;
    }
    // Installs a fresh script and returns it.
    static ScriptedPak &install()
    {
        current() = ScriptedPak{};
        static const PakMedium medium = {
            [](ControllerStatus *status) {
                const ScriptedPak &pak = current();
                status[0] = ControllerStatus{0x0005, static_cast<uint8_t>(pak.present == 0), pak.query_error};
            },
            [] { return current().init_result; },
            [] {
                current().repairs++;
                return current().repair_result;
            },
            [](int32_t slot, int32_t *file) {
                ScriptedPak &pak = current();
                pak.created.push_back(slot);
                int32_t result = 0;
                if (!pak.create_results.empty()) {
                    result = pak.create_results.front();
                    pak.create_results.pop_front();
                }
                if (result == 0) {
                    *file = slot;
                    pak.missing[slot & 3] = false;
                }
                return result;
            },
            [](const PakNoteState *note) {
                current().removed.push_back(*note);
                return 0;
            },
            [](int32_t slot, int32_t *file) {
                ScriptedPak &pak = current();
                pak.finds++;
                *file = slot;
                if (pak.find_results.empty())
                    return pak.missing[slot & 3] ? 5 : 0;
                int32_t result = pak.find_results.front();
                pak.find_results.pop_front();
                return result;
            },
            [](int32_t file, int32_t write, int32_t offset, int32_t length, uint8_t *data) {
                ScriptedPak &pak = current();
                pak.transfers++;
                pak.log.emplace_back(file, write, offset);
                if (!pak.transfer_results.empty()) {
                    int32_t result = pak.transfer_results.front();
                    pak.transfer_results.pop_front();
                    if (result != 0)
                        return result;
                }
                uint8_t *note = pak.notes[file & 3] + offset;
                if (write)
                    memcpy(note, data, static_cast<size_t>(length));
                else
                    memcpy(data, note, static_cast<size_t>(length));
                return 0;
            },
            [](int32_t file, PakNoteState *state) {
                ScriptedPak &pak = current();
                pak.states_asked.push_back(file);
                if (file < 0 || static_cast<size_t>(file) >= pak.note_states.size() ||
                    pak.note_states[file].fileSize == 0)
                    return 5;
                *state = pak.note_states[file];
                return 0;
            },
            [](int32_t *bytes) {
                *bytes = 0;
                return 0;
            },
            [] { return current().eeprom; },
        };
        pfs_set_medium(&medium);
        return current();
    }
};
