// Runs the SDK maths on commands read from standard input, one a line, for
// the script tests. Floats and fixed-point words travel as 8 hex digits
// (the bit pattern); angles and perspNorm as decimal.
//   sinf X | fcos X | sins A | coss A | normalize X Y Z
//   ident | translate X Y Z | scale X Y Z | ortho L R B T N F S
//   perspective FOVY ASPECT NEAR FAR SCALE | rotate ANGLE X Y Z
//   lookat EYE3 AT3 UP3 | lookatreflect EYE3 AT3 UP3
//   cat A16 B16 | cat_into_a A16 B16 | cat_into_b A16 B16 | xfm M16 X Y Z
//   f2l M16 | l2f W16 | catl W16 W16 | xfml W16 X Y Z
// A builder's name with "_l" appended runs its fixed-point form.
#include "port/sdk/gu.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> args;
size_t next_arg;

float take_float()
{
    return std::bit_cast<float>(args.at(next_arg++));
}

uint32_t take_word()
{
    return args.at(next_arg++);
}

void take_matrix(float mf[4][4])
{
    for (int n = 0; n < 16; n++)
        mf[n / 4][n % 4] = take_float();
}

void take_fixed(Mtx *m)
{
    for (int n = 0; n < 16; n++)
        reinterpret_cast<uint32_t *>(m->m)[n] = take_word();
}

void print_float(float x)
{
    printf(" %08X", std::bit_cast<uint32_t>(x));
}

void print_matrix(float mf[4][4])
{
    for (int n = 0; n < 16; n++)
        print_float(mf[n / 4][n % 4]);
}

void print_fixed(Mtx *m)
{
    for (int n = 0; n < 16; n++)
        printf(" %08X", reinterpret_cast<uint32_t *>(m->m)[n]);
}

void print_lights(const LookAt *l)
{
    printf(" ");
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(l);
    for (size_t i = 0; i < sizeof *l; i++)
        printf("%02X", bytes[i]);
}

// A builder into a float matrix; the "_l" form converts it.
bool run_builder(const std::string &name, float mf[4][4], LookAt *lights, uint16_t *norm)
{
    if (name == "ident") {
        guMtxIdentF(mf);
    } else if (name == "translate") {
        float x = take_float(), y = take_float(), z = take_float();
        guTranslateF(mf, x, y, z);
    } else if (name == "scale") {
        float x = take_float(), y = take_float(), z = take_float();
        guScaleF(mf, x, y, z);
    } else if (name == "ortho") {
        float v[7];
        for (float &f : v)
            f = take_float();
        guOrthoF(mf, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    } else if (name == "perspective") {
        float v[5];
        for (float &f : v)
            f = take_float();
        guPerspectiveF(mf, norm, v[0], v[1], v[2], v[3], v[4]);
    } else if (name == "rotate") {
        float a = take_float(), x = take_float(), y = take_float(), z = take_float();
        guRotateF(mf, a, x, y, z);
    } else if (name == "lookat" || name == "lookatreflect") {
        float v[9];
        for (float &f : v)
            f = take_float();
        if (name == "lookat")
            guLookAtF(mf, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        else
            guLookAtReflectF(mf, lights, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    } else {
        return false;
    }
    return true;
}

// The fixed-point routine itself for each "_l" builder.
void run_fixed_builder(const std::string &name, Mtx *m, LookAt *lights, uint16_t *norm)
{
    std::vector<float> v;
    while (next_arg < args.size())
        v.push_back(take_float());
    if (name == "ident")
        guMtxIdent(m);
    else if (name == "translate")
        guTranslate(m, v.at(0), v.at(1), v.at(2));
    else if (name == "scale")
        guScale(m, v.at(0), v.at(1), v.at(2));
    else if (name == "ortho")
        guOrtho(m, v.at(0), v.at(1), v.at(2), v.at(3), v.at(4), v.at(5), v.at(6));
    else if (name == "perspective")
        guPerspective(m, norm, v.at(0), v.at(1), v.at(2), v.at(3), v.at(4));
    else if (name == "rotate")
        guRotate(m, v.at(0), v.at(1), v.at(2), v.at(3));
    else if (name == "lookat")
        guLookAt(m, v.at(0), v.at(1), v.at(2), v.at(3), v.at(4), v.at(5), v.at(6), v.at(7), v.at(8));
    else if (name == "lookatreflect")
        guLookAtReflect(m, lights, v.at(0), v.at(1), v.at(2), v.at(3), v.at(4), v.at(5), v.at(6), v.at(7),
                        v.at(8));
}

bool run(const std::string &command)
{
    if (command == "sinf") {
        print_float(game::sinf(take_float()));
    } else if (command == "fcos") {
        print_float(fcos(take_float()));
    } else if (command == "sins" || command == "coss") {
        uint16_t angle = (uint16_t)take_word();
        printf(" %d", command == "sins" ? sins(angle) : coss(angle));
    } else if (command == "normalize") {
        float x = take_float(), y = take_float(), z = take_float();
        guNormalize(&x, &y, &z);
        print_float(x);
        print_float(y);
        print_float(z);
    } else if (command == "cat" || command == "cat_into_a" || command == "cat_into_b") {
        float a[4][4], b[4][4], r[4][4];
        take_matrix(a);
        take_matrix(b);
        float(*out)[4] = command == "cat" ? r : command == "cat_into_a" ? a : b;
        guMtxCatF(a, b, out);
        print_matrix(out);
    } else if (command == "xfm" || command == "xfml") {
        float mf[4][4];
        Mtx m;
        if (command == "xfm")
            take_matrix(mf);
        else
            take_fixed(&m);
        float x = take_float(), y = take_float(), z = take_float(), ox, oy, oz;
        if (command == "xfm")
            guMtxXFMF(mf, x, y, z, &ox, &oy, &oz);
        else
            guMtxXFML(&m, x, y, z, &ox, &oy, &oz);
        print_float(ox);
        print_float(oy);
        print_float(oz);
    } else if (command == "f2l") {
        float mf[4][4];
        Mtx m;
        take_matrix(mf);
        guMtxF2L(mf, &m);
        print_fixed(&m);
    } else if (command == "l2f") {
        float mf[4][4];
        Mtx m;
        take_fixed(&m);
        guMtxL2F(mf, &m);
        print_matrix(mf);
    } else if (command == "catl") {
        Mtx a, b, r;
        take_fixed(&a);
        take_fixed(&b);
        guMtxCatL(&a, &b, &r);
        print_fixed(&r);
    } else {
        bool fixed = command.size() > 2 && command.compare(command.size() - 2, 2, "_l") == 0;
        std::string name = fixed ? command.substr(0, command.size() - 2) : command;
        LookAt lights;
        memset(&lights, 0xEE, sizeof lights);
        uint16_t norm = 0xEEEE;
        if (fixed) {
            Mtx m;
            run_fixed_builder(name, &m, &lights, &norm);
            print_fixed(&m);
        } else {
            float mf[4][4];
            if (!run_builder(name, mf, &lights, &norm))
                return false;
            print_matrix(mf);
        }
        if (name == "perspective")
            printf(" %u", norm);
        if (name == "lookatreflect")
            print_lights(&lights);
    }
    return true;
}

} // namespace

int main()
{
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::istringstream words(buffer);
        std::string command, word;
        if (!(words >> command))
            continue;
        args.clear();
        next_arg = 0;
        while (words >> word)
            args.push_back((uint32_t)strtoul(word.c_str(), nullptr, command == "sins" || command == "coss" ? 10 : 16));
        printf("%s", command.c_str());
        if (!run(command)) {
            fprintf(stderr, "unknown command %s\n", command.c_str());
            return 2;
        }
        printf("\n");
    }
    return 0;
}
