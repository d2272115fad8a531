// Drives the audio command interpreter for script tests.
//
//   mq_audio_ucode [-v]... < requests
//
// Two game-memory regions sit at fixed addresses (REGION_BASE[k], 16 KB
// each; the second lies in segment 5's window) so that lists can name them
// directly or through segments. One request a line, bytes as hex text:
//   reset           a fresh interpreter, both regions and DMEM zeroed
//   mem K HEX       region K's bytes from its start
//   dmem HEX        DMEM from byte 0
//   ucode HEX       the microcode data image given to each run
//   run HEX         runs a list (16-byte native commands)
//   dump            prints "dmem HEX", "mem0 HEX", "mem1 HEX" and
//                   "regs" with the registers in decimal and the book in hex
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "port/host/audio_ucode.h"
#include "port/host/pool.h"
#include "port/host/port.h"

namespace {

constexpr uintptr_t REGION_BASE[2] = {0x200000000000, 0x200005000000};
constexpr size_t REGION_SIZE = 0x4000;

uint8_t *regions[2];
std::vector<uint8_t> ucode(2048);

std::vector<uint8_t> from_hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

void print_hex(const char *label, const uint8_t *p, size_t n)
{
    printf("%s ", label);
    for (size_t i = 0; i < n; ++i)
        printf("%02x", p[i]);
    printf("\n");
}

void dump()
{
    print_hex("dmem", audio_ucode_dmem(), AUDIO_DMEM_SIZE);
    print_hex("mem0", regions[0], REGION_SIZE);
    print_hex("mem1", regions[1], REGION_SIZE);
    AudioUcodeRegisters r;
    audio_ucode_registers(&r);
    printf("regs %d %d %d %d %d %d %d %d %d %d %d %d %d %d %llu ", r.in, r.out, r.count, r.dry_right, r.wet_left,
           r.wet_right, r.left_volume, r.right_volume, r.left_target, r.right_target, r.left_rate, r.right_rate,
           r.dry_gain, r.wet_gain, (unsigned long long)r.loop_address);
    for (int16_t v : r.book)
        printf("%04x", uint16_t(v));
    printf("\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-v") == 0) {
            ++port_log_level;
        } else {
            fprintf(stderr, "usage: mq_audio_ucode [-v]... < requests\n");
            return 2;
        }
    }
    for (int k = 0; k < 2; ++k) {
        void *p = mmap(reinterpret_cast<void *>(REGION_BASE[k]), REGION_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != reinterpret_cast<void *>(REGION_BASE[k])) {
            fprintf(stderr, "mq_audio_ucode: cannot map region %d\n", k);
            return 1;
        }
        regions[k] = static_cast<uint8_t *>(p);
        // The game's memory the lists point into.
        pool_add_area(p, REGION_SIZE);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word, hex;
        in >> word;
        if (word == "reset") {
            audio_ucode_reset();
            for (uint8_t *region : regions)
                memset(region, 0, REGION_SIZE);
        } else if (word == "mem") {
            int k = 0;
            in >> k >> hex;
            std::vector<uint8_t> bytes = from_hex(hex);
            if (!bytes.empty())
                memcpy(regions[k & 1], bytes.data(), std::min(bytes.size(), REGION_SIZE));
        } else if (word == "dmem") {
            in >> hex;
            std::vector<uint8_t> bytes = from_hex(hex);
            if (!bytes.empty())
                memcpy(audio_ucode_dmem(), bytes.data(), std::min<size_t>(bytes.size(), AUDIO_DMEM_SIZE));
        } else if (word == "ucode") {
            in >> hex;
            ucode = from_hex(hex);
            ucode.resize(2048);
        } else if (word == "run") {
            in >> hex;
            std::vector<uint8_t> list = from_hex(hex);
            std::vector<AudioCommand> commands(list.size() / 16 + 1);
            if (!list.empty())
                memcpy(commands.data(), list.data(), list.size());
            audio_ucode_run(commands.data(), uint32_t(list.size()), ucode.data());
        } else if (word == "dump") {
            dump();
        }
    }
    return 0;
}
