/*
 * Builds the 4x4 matrices for translation, scaling, rotation, projection and viewing, and supplies
 * the sine and cosine they rest on. Each shape is worked out as a float matrix by a function
 * ending in F; its namesake without the F calls that one on a local array and packs the result
 * into the fixed-point Mtx with guMtxF2L. guMtxCatL and guMtxXFML go the other way first,
 * unpacking with guMtxL2F. Points are row vectors throughout, so translation sits in row 3. The
 * only shared data is constant, so calls need no set-up or order.
 */
#include "port/sdk/gu.h"

#include "port/host/engine.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Entry i = floor(32767 x sin(i x pi / 2046)): a quarter turn, reaching
// 32767 at entry 1023.
const int16_t gu_sine_table[] = {
    0, 50, 100, 150, 201, 251, 301, 352, 402, 452, 503, 553, 603, 654, 704, 754,
    804, 855, 905, 955, 1006, 1056, 1106, 1156, 1207, 1257, 1307, 1358, 1408, 1458, 1508, 1559,
    1609, 1659, 1709, 1760, 1810, 1860, 1910, 1961, 2011, 2061, 2111, 2161, 2212, 2262, 2312, 2362,
    2412, 2463, 2513, 2563, 2613, 2663, 2713, 2763, 2814, 2864, 2914, 2964, 3014, 3064, 3114, 3164,
    3214, 3264, 3314, 3365, 3415, 3465, 3515, 3565, 3615, 3665, 3715, 3765, 3815, 3865, 3915, 3964,
    4014, 4064, 4114, 4164, 4214, 4264, 4314, 4364, 4414, 4463, 4513, 4563, 4613, 4663, 4713, 4762,
    4812, 4862, 4912, 4961, 5011, 5061, 5110, 5160, 5210, 5260, 5309, 5359, 5408, 5458, 5508, 5557,
    5607, 5656, 5706, 5755, 5805, 5855, 5904, 5953, 6003, 6052, 6102, 6151, 6201, 6250, 6299, 6349,
    6398, 6448, 6497, 6546, 6595, 6645, 6694, 6743, 6792, 6842, 6891, 6940, 6989, 7038, 7087, 7137,
    7186, 7235, 7284, 7333, 7382, 7431, 7480, 7529, 7578, 7627, 7676, 7725, 7773, 7822, 7871, 7920,
    7969, 8018, 8066, 8115, 8164, 8213, 8261, 8310, 8359, 8407, 8456, 8505, 8553, 8602, 8650, 8699,
    8747, 8796, 8844, 8893, 8941, 8989, 9038, 9086, 9134, 9183, 9231, 9279, 9328, 9376, 9424, 9472,
    9520, 9568, 9617, 9665, 9713, 9761, 9809, 9857, 9905, 9953, 10001, 10048, 10096, 10144, 10192, 10240,
    10288, 10335, 10383, 10431, 10478, 10526, 10574, 10621, 10669, 10717, 10764, 10812, 10859, 10907, 10954, 11001,
    11049, 11096, 11143, 11191, 11238, 11285, 11332, 11380, 11427, 11474, 11521, 11568, 11615, 11662, 11709, 11756,
    11803, 11850, 11897, 11944, 11991, 12038, 12084, 12131, 12178, 12224, 12271, 12318, 12364, 12411, 12457, 12504,
    12551, 12597, 12643, 12690, 12736, 12783, 12829, 12875, 12921, 12968, 13014, 13060, 13106, 13152, 13198, 13244,
    13290, 13336, 13382, 13428, 13474, 13520, 13566, 13611, 13657, 13703, 13749, 13794, 13840, 13885, 13931, 13976,
    14022, 14067, 14113, 14158, 14204, 14249, 14294, 14339, 14385, 14430, 14475, 14520, 14565, 14610, 14655, 14700,
    14745, 14790, 14835, 14880, 14925, 14969, 15014, 15059, 15104, 15148, 15193, 15237, 15282, 15326, 15371, 15415,
    15460, 15504, 15548, 15593, 15637, 15681, 15725, 15769, 15813, 15857, 15901, 15945, 15989, 16033, 16077, 16121,
    16165, 16208, 16252, 16296, 16339, 16383, 16427, 16470, 16514, 16557, 16600, 16644, 16687, 16730, 16774, 16817,
    16860, 16903, 16946, 16989, 17032, 17075, 17118, 17161, 17204, 17247, 17289, 17332, 17375, 17417, 17460, 17503,
    17545, 17588, 17630, 17672, 17715, 17757, 17799, 17841, 17884, 17926, 17968, 18010, 18052, 18094, 18136, 18178,
    18220, 18261, 18303, 18345, 18386, 18428, 18470, 18511, 18553, 18594, 18636, 18677, 18718, 18760, 18801, 18842,
    18883, 18924, 18965, 19006, 19047, 19088, 19129, 19170, 19211, 19251, 19292, 19333, 19373, 19414, 19454, 19495,
    19535, 19576, 19616, 19656, 19696, 19737, 19777, 19817, 19857, 19897, 19937, 19977, 20017, 20056, 20096, 20136,
    20176, 20215, 20255, 20294, 20334, 20373, 20413, 20452, 20491, 20530, 20570, 20609, 20648, 20687, 20726, 20765,
    20804, 20843, 20881, 20920, 20959, 20997, 21036, 21075, 21113, 21152, 21190, 21228, 21267, 21305, 21343, 21381,
    21419, 21457, 21495, 21533, 21571, 21609, 21647, 21685, 21722, 21760, 21797, 21835, 21873, 21910, 21947, 21985,
    22022, 22059, 22096, 22133, 22171, 22208, 22245, 22281, 22318, 22355, 22392, 22429, 22465, 22502, 22538, 22575,
    22611, 22648, 22684, 22720, 22757, 22793, 22829, 22865, 22901, 22937, 22973, 23009, 23044, 23080, 23116, 23151,
    23187, 23223, 23258, 23293, 23329, 23364, 23399, 23435, 23470, 23505, 23540, 23575, 23610, 23645, 23679, 23714,
    23749, 23783, 23818, 23853, 23887, 23921, 23956, 23990, 24024, 24058, 24093, 24127, 24161, 24195, 24229, 24262,
    24296, 24330, 24364, 24397, 24431, 24464, 24498, 24531, 24564, 24598, 24631, 24664, 24697, 24730, 24763, 24796,
    24829, 24862, 24894, 24927, 24960, 24992, 25025, 25057, 25090, 25122, 25154, 25187, 25219, 25251, 25283, 25315,
    25347, 25379, 25410, 25442, 25474, 25505, 25537, 25568, 25600, 25631, 25663, 25694, 25725, 25756, 25787, 25818,
    25849, 25880, 25911, 25942, 25972, 26003, 26034, 26064, 26095, 26125, 26155, 26186, 26216, 26246, 26276, 26306,
    26336, 26366, 26396, 26426, 26455, 26485, 26514, 26544, 26573, 26603, 26632, 26661, 26691, 26720, 26749, 26778,
    26807, 26836, 26865, 26893, 26922, 26951, 26979, 27008, 27036, 27065, 27093, 27121, 27150, 27178, 27206, 27234,
    27262, 27290, 27317, 27345, 27373, 27400, 27428, 27456, 27483, 27510, 27538, 27565, 27592, 27619, 27646, 27673,
    27700, 27727, 27754, 27780, 27807, 27834, 27860, 27887, 27913, 27939, 27966, 27992, 28018, 28044, 28070, 28096,
    28122, 28147, 28173, 28199, 28224, 28250, 28275, 28301, 28326, 28351, 28377, 28402, 28427, 28452, 28477, 28501,
    28526, 28551, 28576, 28600, 28625, 28649, 28674, 28698, 28722, 28746, 28770, 28794, 28818, 28842, 28866, 28890,
    28914, 28937, 28961, 28984, 29008, 29031, 29054, 29078, 29101, 29124, 29147, 29170, 29193, 29216, 29238, 29261,
    29284, 29306, 29329, 29351, 29373, 29396, 29418, 29440, 29462, 29484, 29506, 29528, 29550, 29571, 29593, 29614,
    29636, 29657, 29679, 29700, 29721, 29742, 29763, 29784, 29805, 29826, 29847, 29868, 29888, 29909, 29930, 29950,
    29970, 29991, 30011, 30031, 30051, 30071, 30091, 30111, 30131, 30151, 30170, 30190, 30209, 30229, 30248, 30267,
    30287, 30306, 30325, 30344, 30363, 30382, 30401, 30419, 30438, 30457, 30475, 30494, 30512, 30530, 30548, 30567,
    30585, 30603, 30621, 30639, 30656, 30674, 30692, 30709, 30727, 30744, 30762, 30779, 30796, 30813, 30830, 30847,
    30864, 30881, 30898, 30915, 30931, 30948, 30964, 30981, 30997, 31013, 31030, 31046, 31062, 31078, 31094, 31109,
    31125, 31141, 31157, 31172, 31188, 31203, 31218, 31234, 31249, 31264, 31279, 31294, 31309, 31323, 31338, 31353,
    31367, 31382, 31396, 31411, 31425, 31439, 31453, 31467, 31481, 31495, 31509, 31523, 31537, 31550, 31564, 31577,
    31591, 31604, 31617, 31630, 31643, 31656, 31669, 31682, 31695, 31708, 31720, 31733, 31746, 31758, 31770, 31783,
    31795, 31807, 31819, 31831, 31843, 31855, 31866, 31878, 31890, 31901, 31913, 31924, 31935, 31947, 31958, 31969,
    31980, 31991, 32002, 32012, 32023, 32034, 32044, 32055, 32065, 32075, 32086, 32096, 32106, 32116, 32126, 32136,
    32145, 32155, 32165, 32174, 32184, 32193, 32203, 32212, 32221, 32230, 32239, 32248, 32257, 32266, 32275, 32283,
    32292, 32300, 32309, 32317, 32325, 32333, 32342, 32350, 32358, 32365, 32373, 32381, 32389, 32396, 32404, 32411,
    32419, 32426, 32433, 32440, 32447, 32454, 32461, 32468, 32475, 32481, 32488, 32494, 32501, 32507, 32513, 32520,
    32526, 32532, 32538, 32544, 32549, 32555, 32561, 32566, 32572, 32577, 32583, 32588, 32593, 32598, 32603, 32608,
    32613, 32618, 32623, 32628, 32632, 32637, 32641, 32645, 32650, 32654, 32658, 32662, 32666, 32670, 32674, 32678,
    32681, 32685, 32688, 32692, 32695, 32698, 32702, 32705, 32708, 32711, 32714, 32716, 32719, 32722, 32724, 32727,
    32729, 32732, 32734, 32736, 32738, 32740, 32742, 32744, 32746, 32748, 32749, 32751, 32753, 32754, 32755, 32757,
    32758, 32759, 32760, 32761, 32762, 32763, 32763, 32764, 32765, 32765, 32766, 32766, 32766, 32766, 32766, 32767,
};
// sins masks its index to 0-1023 and mirrors it as 1023 - i without a bounds check, so the table
// must have exactly this many entries.
static_assert(std::size(gu_sine_table) == 1024);

// The SDK's constants for sinf and fcos (doubles).
const double gu_inv_pi = 0x1.45f306dc9c883p-2;
// Pi is split in two so that reduction loses little. The high part has 25 significant bits, so its
// product with a multiple below 2^27 is exact in a double; the low part then restores the
// remaining digits.
const double gu_pi_high = 0x1.921fb5p+1;
const double gu_pi_low = 0x1.110b4611a6263p-25;
const double gu_p1 = -0x1.55554bc83656dp-3;
const double gu_p2 = 0x1.110ed3804c2a0p-7;
const double gu_p3 = -0x1.9f6ffeea56814p-13;
const double gu_p4 = 0x1.5dbdf0e314bfep-19;
const uint32_t gu_nan_bits = 0x7F810000;

// Degrees to radians, once as a double and once as a float. guPerspectiveF multiplies in double
// and then rounds, guRotateF multiplies in float, so merging the two constants could change the
// low bits of results.
const double gu_perspective_degree = 3.1415926 / 180.0;
const float gu_rotate_degree = 0.017453292f;

// Odd polynomial for the sine, evaluated from the highest power down; gu_p1 is close to -1/6 and
// gu_p2 to 1/120. It holds only near zero, so callers first bring d to within about a quarter turn
// either way.
double gu_polynomial(double d)
{
    double s = d * d;
    return d + d * s * (((gu_p4 * s + gu_p3) * s + gu_p2) * s + gu_p1);
}

// Gives every NaN result the same bits, whatever payload the argument carried.
float gu_nan()
{
    return std::bit_cast<float>(gu_nan_bits);
}

// Both layouts' elements, numbered 0-15 in row-major order.
float &gu_element(float mf[4][4], int n)
{
    return mf[n / 4][n % 4];
}

// Views the matrix as 16 consecutive 32-bit words: 0-7 hold integer halves, 8-15 the matching
// fractions.
uint32_t *gu_words(Mtx *m)
{
    return reinterpret_cast<uint32_t *>(&m->m[0][0]);
}

} // namespace

namespace game {

// Picks a method by magnitude: tiny values return unchanged, those below 1.5 go straight to the
// polynomial, larger ones are first reduced by multiples of pi. From 2^28 up, infinities included,
// the result is 0.
float sinf(float x)
{
    // Takes the eight exponent bits and the top mantissa bit, without the sign, so each step of e
    // is half a power of two. 230 stands for 2^-12, 255 for 1.5 and 310 for 2^28.
    uint32_t e = (std::bit_cast<uint32_t>(x) >> 22) & 0x1FF;
    // Below 2^-12 the cubic term is under half a unit in the last place of x, so x is already the
    // rounded sine. This also keeps negative zero.
    if (e < 230)
        return x;
    double dx = x;
    if (e < 255)
        return (float)gu_polynomial(dx);
    if (e < 310) {
        // Subtracts the nearest multiple of pi; an odd multiple flips the sign. For x = 3, n = 1
        // and d = -0.1416, whose sine -0.1411 is negated to 0.1411.
        double n = std::round(dx * gu_inv_pi);
        double d = dx - n * gu_pi_high - n * gu_pi_low;
        float r = (float)gu_polynomial(d);
        return ((int64_t)n & 1) ? -r : r;
    }
    return std::isnan(x) ? gu_nan() : 0.0f;
}

} // namespace game

// Uses the sine polynomial by measuring from the nearest odd multiple of pi/2. The sign of x is
// dropped first, as cosine is even.
float fcos(float x)
{
    // 0x4D800000 is 2^28 as a float, the same limit as in sinf. It also keeps n small enough for
    // the exact product with gu_pi_high.
    if ((std::bit_cast<uint32_t>(x) & 0x7FFFFFFF) >= 0x4D800000)
        return std::isnan(x) ? gu_nan() : 0.0f;
    double a = std::fabs((double)x);
    // For x = 0, round(0.5) gives n = 1, so m = 0.5 and d = -pi/2. The polynomial yields about -1,
    // and the odd n turns it into 1.
    double n = std::round(a * gu_inv_pi + 0.5);
    double m = n - 0.5;
    double d = a - m * gu_pi_high - m * gu_pi_low;
    float r = (float)gu_polynomial(d);
    return ((int64_t)n & 1) ? -r : r;
}

// A full turn is 65536 units. Bits 4-13 index the quarter-turn table, bit 14 mirrors the index and
// bit 15 negates the value; the low four bits are ignored. For 0x2000 the index is 512 and the
// result 23187; for 0xC000 index 0 mirrors to 1023 and gives -32767.
int16_t sins(uint16_t angle)
{
    int i = (angle >> 4) & 0x3FF;
    if (angle & 0x4000)
        i = 1023 - i;
    int16_t value = gu_sine_table[i];
    return (angle & 0x8000) ? (int16_t)-value : value;
}

// Cosine is sine a quarter turn ahead. The cast wraps the sum at a full turn, so 0xC000 becomes 0
// and gives 0.
int16_t coss(uint16_t angle)
{
    return sins((uint16_t)(angle + 0x4000));
}

void guMtxIdentF(float mf[4][4])
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            mf[i][j] = i == j ? 1.0f : 0.0f;
}

void guTranslateF(float mf[4][4], float x, float y, float z)
{
    guMtxIdentF(mf);
    mf[3][0] = x;
    mf[3][1] = y;
    mf[3][2] = z;
}

void guScaleF(float mf[4][4], float x, float y, float z)
{
    guMtxIdentF(mf);
    mf[0][0] = x;
    mf[1][1] = y;
    mf[2][2] = z;
}

// Maps left and right to -1 and 1, bottom and top likewise, and z = -near and z = -far to -1 and
// 1. Each pair of bounds must differ, as their difference is a divisor.
void guOrthoF(float mf[4][4], float left, float right, float bottom, float top, float near, float far,
              float scale)
{
    guMtxIdentF(mf);
    mf[0][0] = 2.0f / (right - left);
    mf[1][1] = 2.0f / (top - bottom);
    mf[2][2] = -2.0f / (far - near);
    mf[3][0] = -(right + left) / (right - left);
    mf[3][1] = -(top + bottom) / (top - bottom);
    mf[3][2] = -(far + near) / (far - near);
    mf[3][3] = 1.0f;
    // Scaling all 16 elements, w included, leaves the projected point unchanged but alters how
    // many bits survive packing into fixed point.
    for (int n = 0; n < 16; n++)
        gu_element(mf, n) *= scale;
}

// fovy is the full vertical angle in degrees. At 90 the half angle is 45 and cot is about 1.
// Element [2][3] makes w equal to -z, so after division z = -near lands on -1 and z = -far on 1.
// near and far must differ, and aspect and fovy must not be zero.
void guPerspectiveF(float mf[4][4], uint16_t *perspNorm, float fovy, float aspect, float near, float far,
                    float scale)
{
    float f = (float)(fovy * gu_perspective_degree) / 2.0f;
    float cot = fcos(f) / game::sinf(f);
    guMtxIdentF(mf);
    mf[0][0] = cot / aspect;
    mf[1][1] = cot;
    mf[2][2] = (near + far) / (near - far);
    mf[2][3] = -1.0f;
    mf[3][2] = 2.0f * near * far / (near - far);
    mf[3][3] = 0.0f;
    for (int n = 0; n < 16; n++)
        gu_element(mf, n) *= scale;
    // The factor is 2^17 / (near + far), held to 1-65535 and independent of scale. With near 24
    // and far 1000 the sum is 1024 and the factor 128; sums of 2 or less would not fit 16 bits and
    // take 0xFFFF.
    if (perspNorm != nullptr) {
        float sum = near + far;
        if (sum <= 2.0f) {
            *perspNorm = 0xFFFF;
        } else {
            double q = 131072.0 / sum;
            // The range test comes before the cast because converting an out-of-range double is
            // undefined. A NaN fails both comparisons and so ends up as 1.
            uint16_t norm = q >= 1.0 && q < 65536.0 ? (uint16_t)q : 0;
            *perspNorm = norm == 0 ? 1 : norm;
        }
    }
}

namespace {

// The viewing matrix; right and up are handed back for the lights.
void gu_look_at(float mf[4][4], float xEye, float yEye, float zEye, float xAt, float yAt, float zAt,
                float xUp, float yUp, float zUp, float right[3], float up[3])
{
    float xLook = xAt - xEye;
    float yLook = yAt - yEye;
    float zLook = zAt - zEye;
    // The negative factor turns the unit vector to point from the target back to the eye, so the
    // view looks down -z. Eye and target must differ, or the length is zero.
    float len = -1.0f / std::sqrt(xLook * xLook + yLook * yLook + zLook * zLook);
    xLook *= len;
    yLook *= len;
    zLook *= len;

    // Right is up x look. An up vector parallel to the line of sight gives a zero product, which
    // guNormalize cannot scale.
    float xRight = yUp * zLook - zUp * yLook;
    float yRight = zUp * xLook - xUp * zLook;
    float zRight = xUp * yLook - yUp * xLook;
    guNormalize(&xRight, &yRight, &zRight);

    // Up is rebuilt from the other two axes, so the caller's vector need not be perpendicular to
    // the view. The parameters are overwritten, and it is this rebuilt axis that is handed back.
    xUp = yLook * zRight - zLook * yRight;
    yUp = zLook * xRight - xLook * zRight;
    zUp = xLook * yRight - yLook * xRight;
    guNormalize(&xUp, &yUp, &zUp);

    // The axes fill the columns, and row 3 moves the eye to the origin. With the eye at (0, 0, 10)
    // looking at the origin and y up, [3][2] is -10, so the target lands at z = -10.
    mf[0][0] = xRight;
    mf[1][0] = yRight;
    mf[2][0] = zRight;
    mf[3][0] = -(xEye * xRight + yEye * yRight + zEye * zRight);
    mf[0][1] = xUp;
    mf[1][1] = yUp;
    mf[2][1] = zUp;
    mf[3][1] = -(xEye * xUp + yEye * yUp + zEye * zUp);
    mf[0][2] = xLook;
    mf[1][2] = yLook;
    mf[2][2] = zLook;
    mf[3][2] = -(xEye * xLook + yEye * yLook + zEye * zLook);
    mf[0][3] = 0.0f;
    mf[1][3] = 0.0f;
    mf[2][3] = 0.0f;
    mf[3][3] = 1.0f;

    right[0] = xRight;
    right[1] = yRight;
    right[2] = zRight;
    up[0] = xUp;
    up[1] = yUp;
    up[2] = zUp;
}

// Scales a unit component to a signed byte. 1.0 would give 128, which does not fit, so the top is
// held at 127; -1.0 gives -128, which does. A NaN fails the comparison and becomes 127.
int8_t gu_light_direction(float v)
{
    float scaled = v * 128.0f;
    return (int8_t)engine_trunc_f2i(scaled < 127.0f ? scaled : 127.0f);
}

} // namespace

void guLookAtF(float mf[4][4], float xEye, float yEye, float zEye, float xAt, float yAt, float zAt,
               float xUp, float yUp, float zUp)
{
    float right[3], up[3];
    gu_look_at(mf, xEye, yEye, zEye, xAt, yAt, zAt, xUp, yUp, zUp, right, up);
}

void guLookAtReflectF(float mf[4][4], LookAt *l, float xEye, float yEye, float zEye, float xAt, float yAt,
                      float zAt, float xUp, float yUp, float zUp)
{
    float right[3], up[3];
    gu_look_at(mf, xEye, yEye, zEye, xAt, yAt, zAt, xUp, yUp, zUp, right, up);
    const uint8_t colours[2][3] = {{0, 0, 0}, {0, 0x80, 0}};
    const float *directions[2] = {right, up};
    // Light 0 takes the right axis and light 1 the up axis; only light 1 has a colour, green 0x80.
    // Each colour is stored twice, in col and colc.
    for (int n = 0; n < 2; n++) {
        Light_t &light = l->l[n].l;
        for (int c = 0; c < 3; c++) {
            light.col[c] = colours[n][c];
            light.colc[c] = colours[n][c];
            light.dir[c] = gu_light_direction(directions[n][c]);
        }
        light.pad1 = 0;
        light.pad2 = 0;
    }
}

// Rotates by angle degrees about the axis (x, y, z), which may have any length but zero. For 90
// degrees about z, [0][1] is about 1, so the point (1, 0, 0) goes to about (0, 1, 0).
void guRotateF(float mf[4][4], float angle, float x, float y, float z)
{
    guNormalize(&x, &y, &z);
    float a = angle * gu_rotate_degree;
    float s = game::sinf(a);
    float c = fcos(a);
    float t = 1.0f - c;
    guMtxIdentF(mf);
    mf[0][0] = x * x + c * (1.0f - x * x);
    mf[1][1] = y * y + c * (1.0f - y * y);
    mf[2][2] = z * z + c * (1.0f - z * z);
    mf[0][1] = x * y * t + z * s;
    mf[1][0] = x * y * t - z * s;
    mf[1][2] = y * z * t + x * s;
    mf[2][1] = y * z * t - x * s;
    mf[2][0] = z * x * t + y * s;
    mf[0][2] = z * x * t - y * s;
}

// Scales the vector to length 1 in place. A zero vector has no direction: the factor is infinite
// and all three components become NaN.
void guNormalize(float *x, float *y, float *z)
{
    float m = 1.0f / std::sqrt(*x * *x + *y * *y + *z * *z);
    *x *= m;
    *y *= m;
    *z *= m;
}

// With row vectors the product applies a first, then b.
void guMtxCatF(float a[4][4], float b[4][4], float result[4][4])
{
    // The product is built aside, so result may be the same array as a or b.
    float temp[4][4];
    // The leading 0.0f makes a sum of negative zeros come out as positive zero.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            temp[i][j] = 0.0f + a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    memcpy(result, temp, sizeof temp);
}

// Transforms a point with an implied w of 1. Column 3 is not read and nothing is divided, so a
// perspective matrix gives undivided coordinates here.
void guMtxXFMF(float mf[4][4], float x, float y, float z, float *ox, float *oy, float *oz)
{
    *ox = ((mf[0][0] * x + mf[1][0] * y) + mf[2][0] * z) + mf[3][0];
    *oy = ((mf[0][1] * x + mf[1][1] * y) + mf[2][1] * z) + mf[3][1];
    *oz = ((mf[0][2] * x + mf[1][2] * y) + mf[2][2] * z) + mf[3][2];
}

// Stores each element as a 32-bit count of 1/65536, two to a word pair, with the high halves in
// words[k] and the low halves in words[8 + k]. The pair 1.5 and -0.25 becomes 0x00018000 and
// 0xFFFFC000, stored as 0x0001FFFF and 0x8000C000. Elements must lie from -32768 to just under
// 32768 to be representable.
void guMtxF2L(float mf[4][4], Mtx *m)
{
    uint32_t *words = gu_words(m);
    for (int k = 0; k < 8; k++) {
        uint32_t a = (uint32_t)engine_trunc_f2i(gu_element(mf, 2 * k) * 65536.0f);
        uint32_t b = (uint32_t)engine_trunc_f2i(gu_element(mf, 2 * k + 1) * 65536.0f);
        words[k] = (a & 0xFFFF0000) | (b >> 16);
        words[8 + k] = (a << 16) | (b & 0xFFFF);
    }
}

// Rejoins the halves that guMtxF2L splits. The cast to int32_t before the division restores the
// sign: 0xFFFFC000 is -16384, giving -0.25. Values needing more than 24 significant bits are
// rounded by the float.
void guMtxL2F(float mf[4][4], Mtx *m)
{
    const uint32_t *words = gu_words(m);
    for (int k = 0; k < 8; k++) {
        int32_t even = (int32_t)((words[k] & 0xFFFF0000) | (words[8 + k] >> 16));
        int32_t odd = (int32_t)((words[k] << 16) | (words[8 + k] & 0xFFFF));
        gu_element(mf, 2 * k) = (float)even / 65536.0f;
        gu_element(mf, 2 * k + 1) = (float)odd / 65536.0f;
    }
}

void guMtxIdent(Mtx *m)
{
    float mf[4][4];
    guMtxIdentF(mf);
    guMtxF2L(mf, m);
}

void guTranslate(Mtx *m, float x, float y, float z)
{
    float mf[4][4];
    guTranslateF(mf, x, y, z);
    guMtxF2L(mf, m);
}

void guScale(Mtx *m, float x, float y, float z)
{
    float mf[4][4];
    guScaleF(mf, x, y, z);
    guMtxF2L(mf, m);
}

// Small entries lose precision in steps of 1/65536: a width of 640 gives 2/640, or 204.8 steps, at
// scale 1. A larger scale keeps more of it.
void guOrtho(Mtx *m, float left, float right, float bottom, float top, float near, float far, float scale)
{
    float mf[4][4];
    guOrthoF(mf, left, right, bottom, top, near, far, scale);
    guMtxF2L(mf, m);
}

void guPerspective(Mtx *m, uint16_t *perspNorm, float fovy, float aspect, float near, float far, float scale)
{
    float mf[4][4];
    guPerspectiveF(mf, perspNorm, fovy, aspect, near, far, scale);
    guMtxF2L(mf, m);
}

void guLookAt(Mtx *m, float xEye, float yEye, float zEye, float xAt, float yAt, float zAt, float xUp,
              float yUp, float zUp)
{
    float mf[4][4];
    guLookAtF(mf, xEye, yEye, zEye, xAt, yAt, zAt, xUp, yUp, zUp);
    guMtxF2L(mf, m);
}

// The light directions come from the float axes, so packing the matrix does not affect them.
void guLookAtReflect(Mtx *m, LookAt *l, float xEye, float yEye, float zEye, float xAt, float yAt, float zAt,
                     float xUp, float yUp, float zUp)
{
    float mf[4][4];
    guLookAtReflectF(mf, l, xEye, yEye, zEye, xAt, yAt, zAt, xUp, yUp, zUp);
    guMtxF2L(mf, m);
}

void guRotate(Mtx *m, float angle, float x, float y, float z)
{
    float mf[4][4];
    guRotateF(mf, angle, x, y, z);
    guMtxF2L(mf, m);
}

// Both inputs are unpacked before anything is written, so result may be a or b. The product is
// formed in float and packed once.
void guMtxCatL(Mtx *a, Mtx *b, Mtx *result)
{
    float fa[4][4], fb[4][4], fr[4][4];
    guMtxL2F(fa, a);
    guMtxL2F(fb, b);
    guMtxCatF(fa, fb, fr);
    guMtxF2L(fr, result);
}

// Unpacks the whole matrix on each call; for many points, one guMtxL2F followed by guMtxXFMF calls
// gives the same results with less work.
void guMtxXFML(Mtx *m, float x, float y, float z, float *ox, float *oy, float *oz)
{
    float mf[4][4];
    guMtxL2F(mf, m);
    guMtxXFMF(mf, x, y, z, ox, oy, oz);
}
