// Drives the native conversion for script tests.
//
//   mq_native_convert [-v]... < requests
//   mq_native_convert table
//
// One request a line, numbers in hexadecimal, bytes as hex text:
//   gzip MEMBER DATA     member header bytes, then the inflated bytes
//   lzss ADDRESS DATA    bytes the LZSS decoder unpacked from ADDRESS
//   rom ADDRESS DATA     bytes a PI read brought from ADDRESS
//   eeprom ADDRESS DATA  save bytes from EEPROM address ADDRESS
// Each request prints "CLASS MEMBER OUT DATA" on standard output (CLASS is -
// where the call has none; MEMBER and OUT the addresses used); conversion
// messages go to standard error. At the end: "messages N".
// "table" prints the segment table as "START END CLASS NAME" lines and the
// level table as "level N START LENGTH".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "port/host/native.h"
#include "port/host/port.h"

namespace {

std::vector<uint8_t> from_hex(const std::string &text)
{
    std::vector<uint8_t> out;
    if (text == "-")
        return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

std::string to_hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out.empty() ? "-" : out;
}

int print_table()
{
    const RomSegment *rows = native_segments();
    for (size_t i = 0; i < native_segment_count(); ++i)
        printf("%06X %06X %d %s\n", rows[i].start, rows[i].end, rows[i].asset_class, rows[i].name);
    for (int level = 0; level < 60; ++level)
        printf("level %d %06X %06X\n", level, native_level_rom_start(level), native_level_rom_length(level));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-v") == 0)
            ++port_log_level;
        else if (strcmp(argv[i], "table") == 0)
            return print_table();
        else {
            fprintf(stderr, "usage: mq_native_convert [-v]... < requests | mq_native_convert table\n");
            return 2;
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string kind, first, second;
        if (!(in >> kind >> first >> second))
            continue;
        std::vector<uint8_t> data = from_hex(second);
        // Room behind the asset so that a fault would write into the guard.
        std::vector<uint8_t> buffer(data.size() + 64, 0xEE);
        std::copy(data.begin(), data.end(), buffer.begin());
        uint8_t *out = buffer.data();
        std::vector<uint8_t> member = from_hex(first);
        std::string asset_class = "-";
        uint32_t length = uint32_t(data.size());
        uint32_t address = uint32_t(strtoul(first.c_str(), nullptr, 16));
        if (kind == "gzip") {
            member.resize(member.size() + 64, 0);
            asset_class = std::to_string(native_convert_gzip(member.data(), member.data() + member.size(), out, length));
        } else if (kind == "lzss") {
            asset_class = std::to_string(native_convert_lzss(address, out, length));
        } else if (kind == "rom") {
            native_convert_rom_read(out, address, length);
        } else if (kind == "eeprom") {
            native_swap_eeprom(out, address, length);
        } else {
            fprintf(stderr, "mq_native_convert: unknown request %s\n", kind.c_str());
            return 2;
        }
        for (size_t i = data.size(); i < buffer.size(); ++i)
            if (buffer[i] != 0xEE) {
                fprintf(stderr, "mq_native_convert: wrote past the asset\n");
                return 1;
            }
        fflush(stderr);
        printf("%s %p %p %s\n", asset_class.c_str(), static_cast<void *>(member.data()), static_cast<void *>(out),
               to_hex(out, data.size()).c_str());
        fflush(stdout);
    }
    printf("messages %u\n", native_message_count());
    return 0;
}
