// A save block written to the file: the whole image to a temporary file,
// flushed to the disk and renamed over the save.
#include "port/host/eeprom.h"

#include "port/host/port.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void BM_EepromBlockWrite(benchmark::State &state)
{
    std::string path = "mq_eeprom_bench_" + std::to_string(getpid()) + ".eep";
    PortSettings saved = port_settings;
    port_settings.save_path = path.c_str();
    eeprom_reset();
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t n = 0;
    for (auto _ : state)
        eeprom_file_write(n++ % 64, block);
    remove(path.c_str());
    eeprom_reset();
    port_settings = saved;
}
BENCHMARK(BM_EepromBlockWrite);

} // namespace
