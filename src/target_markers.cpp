#include "src/target_markers.h"

alignas(8) uint8_t targetMarkerPicture[0x400];
