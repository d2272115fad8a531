#pragma once
// A test's whole-file read: the bytes, or none when the file can't be opened.
#include <cstdint>
#include <cstdio>
#include <vector>

inline std::vector<uint8_t> read_file(const char *path)
{
    std::vector<uint8_t> out;
    FILE *f = fopen(path, "rb");
    if (!f)
        return out;
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back((uint8_t)c);
    fclose(f);
    return out;
}
