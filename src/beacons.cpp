#include "src/beacons.h"

alignas(8) Vtx beaconVertices[4];
alignas(8) uint8_t beaconPictures[2][0x400];

int32_t beaconCount;
uint8_t beaconCollected[BEACON_SLOTS];
int32_t beaconsFound;

uint8_t is_beacon_collected(int32_t i)
{
    return i >= 0 && i < beaconCount ? beaconCollected[i] : 0;
}

void collect_beacon(int32_t i)
{
    if (i < 0 || i >= beaconCount)
        return;
    beaconCollected[i] = 1;
    beaconsFound++;
}

void beacons_reset()
{
    beaconCount = 0;
    beaconsFound = 0;
    for (uint8_t &c : beaconCollected)
        c = 0;
}
