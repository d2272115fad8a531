// Prints the fixed-point maths' results for the script tests, one per line:
//   cos A V / sin A V   for every 12-bit angle (and 4096, 4097: wrap)
//   atan R V            for the ratios given after --atan
//   asin F V            for every fraction 0-65536
#include "src/fixed_math.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    for (uint32_t a = 0; a < 4098; a++)
        printf("cos %u %d\nsin %u %d\n", a, cos12((uint16_t)a), a, sin12((uint16_t)a));
    for (uint32_t f = 0; f <= 65536; f++)
        printf("asin %u %u\n", f, asin_fraction(f));
    for (int i = 1; i < argc; i++) {
        uint32_t r = (uint32_t)strtoul(argv[i], nullptr, 0);
        printf("atan %u %u\n", r, atan_ratio(r));
    }
    return 0;
}
