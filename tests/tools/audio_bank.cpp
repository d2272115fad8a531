// Loads a bank file for script tests, as the game does once the loader has
// converted it:
//   mq_audio_bank FILE SAMPLE_ADDRESS [N]...
// The file's bytes are converted as a bank file (the music bank's row) and
// given to alBnkfNew as the music bank; each N asks audio_bank_get for bank
// N. Prints the records reached from every bank: shared records print once,
// under the number of their first appearance.
//   bank I: rate R flags F pad P percussion ID instruments ID|- ...
//   instrument ID: volume pan priority flags bend_range sounds ID ...
//   sound ID: envelope +OFF key_map +OFF wave ID pan volume flags
//   wave ID: base length type flags loop +OFF|- book +OFF|-
#include "port/host/native.h"
#include "port/sdk/al_base.h"
#include "port/sdk/al_bank.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace {

uint8_t *image;
std::map<const void *, int> ids;
std::set<const void *> printed;

int id_of(const void *record)
{
    return ids.emplace(record, int(ids.size())).first->second;
}

// True the first time a record is met.
bool first_time(const void *record)
{
    return printed.insert(record).second;
}

long offset_of(const void *p)
{
    return long(static_cast<const uint8_t *>(p) - image);
}

void print_wave(const AudioWaveTable *w)
{
    printf("wave %d: %d %d %d %d loop ", id_of(w), w->base, w->length, w->type, w->flags);
    w->loop ? printf("+%lX", offset_of(w->loop)) : printf("-");
    printf(" book ");
    w->book ? printf("+%lX\n", offset_of(w->book)) : printf("-\n");
}

void print_instrument(const AudioInstrument *instrument)
{
    if (!instrument || !first_time(instrument))
        return;
    printf("instrument %d: %d %d %d %d %d sounds", id_of(instrument), instrument->volume, instrument->pan,
           instrument->priority, instrument->flags, instrument->bend_range);
    for (int k = 0; k < instrument->sound_count; ++k)
        printf(" %d", id_of(instrument->sounds[k]));
    printf("\n");
    for (int k = 0; k < instrument->sound_count; ++k) {
        const AudioSound *s = instrument->sounds[k];
        if (!first_time(s))
            continue;
        printf("sound %d: envelope +%lX key_map +%lX wave %d %d %d %d\n", id_of(s), offset_of(s->envelope),
               offset_of(s->key_map), id_of(s->wave_table), s->sample_pan, s->sample_volume, s->flags);
        if (first_time(s->wave_table))
            print_wave(s->wave_table);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: mq_audio_bank FILE SAMPLE_ADDRESS [N]...\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f)
        return 2;
    image = audioHeapArea;
    size_t size = fread(image, 1, AUDIO_HEAP_SIZE, f);
    fclose(f);
    const RomSegment *row = native_find_segment_named("music_ctl");
    native_convert_lzss(row->start, image, uint32_t(size));
    alBnkfNew(image, int32_t(strtol(argv[2], nullptr, 0)), int32_t(size), "music");
    for (int i = 3; i < argc; ++i) {
        int n = atoi(argv[i]);
        const AudioBank *bank = audio_bank_get(image, n);
        printf("bank %d: %d %d %d %d percussion ", n, bank->sample_rate, bank->flags, bank->pad,
               bank->instrument_count);
        bank->percussion ? printf("%d", id_of(bank->percussion)) : printf("-");
        printf(" instruments");
        for (int k = 0; k < bank->instrument_count; ++k)
            bank->instruments[k] ? printf(" %d", id_of(bank->instruments[k])) : printf(" -");
        printf("\n");
        print_instrument(bank->percussion);
        for (int k = 0; k < bank->instrument_count; ++k)
            print_instrument(bank->instruments[k]);
    }
    return 0;
}
