#include "src/buildings.h"

BuildingState buildingStates[BUILDING_SLOTS];
BuildingState *buildingsEnd = buildingStates;

void buildings_reset()
{
    buildingsEnd = buildingStates;
}
