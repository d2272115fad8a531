// Thin stand-ins for entry points that later modules provide. Each carries
// the name of the call that replaces it and is deleted when that call lands.
#include "port/host/seams.h"

#include "port/host/port.h"

#include <cerrno>
#include <cstring>
