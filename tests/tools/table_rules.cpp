// Every value is formed in double and rounded to float once, when stored;
// angles are an integer times the double nearest to the constant. This file
// is built with -fno-builtin, so that the compiler cannot fold a call of
// pow, sin, cos or tan into its own correctly rounded value: the tables hold
// what the C library returns.
#include "table_rules.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quaverly::rules {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double pi_72 = 0.04363323129985824;
constexpr double pi_36 = 0.08726646259971647;
constexpr double pi_24 = 0.13089969389957473;
constexpr double pi_18 = 0.17453292519943295;
constexpr double pi_12 = 0.26179938779914946;
constexpr double pi_6 = 0.5235987755982989;
constexpr double pi_3 = 1.0471975511965979;
constexpr double sqrt2 = 1.4142135623730951;
constexpr double four_thirds = 1.3333333333333333;

constexpr double alias_coefficients[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

float_table table(std::string name, std::vector<int> shape, std::string rule)
{
    int count = 1;
    for (int d : shape)
        count *= d;
    return {std::move(name), std::move(shape), std::move(rule), std::vector<float>(size_t(count), 0.0f)};
}

table_file requantisation()
{
    float_table gain = table("gain_table", {439}, "gain_table[k] = pow(2, -0.25 (k - 46))");
    for (int k = 0; k < 439; ++k)
        gain.values[k] = float(std::pow(2.0, -0.25 * (k - 46)));
    float_table pow43 = table("pow43_table", {8207}, "pow43_table[n] = pow(n, 4/3)");
    for (int n = 0; n < 8207; ++n)
        pow43.values[n] = float(std::pow(double(n), four_thirds));
    return {"layer3/tables/requantisation.txt", "Gains and powers of the requantisation.", {gain, pow43}};
}

table_file stereo()
{
    float_table left = table("is_left", {16}, "t = tan(i pi/12): is_left[i] = t / (1 + t)");
    float_table right = table("is_right", {16}, "is_right[i] = 1 / (1 + t)");
    float_table left_ms = table("is_left_ms", {16}, "is_left_ms[i] = sqrt2 t / (1 + t)");
    float_table right_ms = table("is_right_ms", {16}, "is_right_ms[i] = sqrt2 / (1 + t)");
    for (int i = 0; i < 16; ++i) {
        const double t = std::tan(i * pi_12);
        left.values[i] = float(t / (1 + t));
        right.values[i] = float(1 / (1 + t));
        left_ms.values[i] = float(sqrt2 * t / (1 + t));
        right_ms.values[i] = float(sqrt2 / (1 + t));
    }
    const char *lsf_rule = "io = pow(2, -0.25 (s + 1)); position i: left = pow(io, (i + 1) / 2) for odd i,\n"
                           "right = pow(io, i / 2) for even i > 0, both 1 otherwise";
    float_table left_lsf = table("is_left_lsf", {2, 32}, std::string(lsf_rule) + "\nis_left_lsf[s][i] = left");
    float_table right_lsf = table("is_right_lsf", {2, 32}, "is_right_lsf[s][i] = right");
    float_table left_lsf_ms = table("is_left_lsf_ms", {2, 32}, "is_left_lsf_ms[s][i] = sqrt2 left");
    float_table right_lsf_ms = table("is_right_lsf_ms", {2, 32}, "is_right_lsf_ms[s][i] = sqrt2 right");
    for (int s = 0; s < 2; ++s) {
        const double io = std::pow(2.0, -0.25 * (s + 1));
        for (int i = 0; i < 32; ++i) {
            double l = 1, r = 1;
            if (i % 2)
                l = std::pow(io, (i + 1) * 0.5);
            else if (i > 0)
                r = std::pow(io, i * 0.5);
            left_lsf.values[32 * s + i] = float(l);
            right_lsf.values[32 * s + i] = float(r);
            left_lsf_ms.values[32 * s + i] = float(sqrt2 * l);
            right_lsf_ms.values[32 * s + i] = float(sqrt2 * r);
        }
    }
    return {"layer3/tables/stereo.txt",
            "Intensity-stereo factors: MPEG-1 by position, MPEG-2/2.5 by intensity scale and position.",
            {left, right, left_ms, right_ms, left_lsf, right_lsf, left_lsf_ms, right_lsf_ms}};
}

table_file filterbank()
{
    float_table cs = table("alias_cs", {8},
                           "c = -0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037; q = sqrt(c_i c_i + 1):\n"
                           "alias_cs[i] = 1 / q");
    float_table ca = table("alias_ca", {8}, "alias_ca[i] = c_i / q");
    for (int i = 0; i < 8; ++i) {
        const double a = alias_coefficients[i];
        const double q = std::sqrt(a * a + 1);
        cs.values[i] = float(1 / q);
        ca.values[i] = float(a / q);
    }

    float_table window = table("imdct_window", {4, 36},
        "The windows with the transforms' output factor folded in. Block types 0, 1, 3, with\n"
        "d(n) = cos((2n + 19) pi/72) and L(n) = 0.5 sin((2n + 1) pi/72) / d(n):\n"
        "normal L(n); start L(n) below 18, 0.5 / d(n) to 23, 0.5 sin((2(n - 18) + 1) pi/24) / d(n) to 29, 0;\n"
        "stop 0 below 6, 0.5 sin((2(n - 6) + 1) pi/24) / d(n) to 11, 0.5 / d(n) to 17, L(n).\n"
        "Short (type 2): 0.5 sin((2p + 1) pi/24) / cos((2p + 7) pi/24) for p < 12, then 0.");
    float *w = window.values.data();
    for (int n = 0; n < 36; ++n) {
        const double d = std::cos((2 * n + 19) * pi_72);
        const double long_value = 0.5 * std::sin((2 * n + 1) * pi_72) / d;
        w[n] = float(long_value);
        double start = 0, stop = 0;
        if (n < 18)
            start = long_value;
        else if (n < 24)
            start = 0.5 / d;
        else if (n < 30)
            start = 0.5 * std::sin((2 * (n - 18) + 1) * pi_24) / d;
        if (n >= 18)
            stop = long_value;
        else if (n >= 12)
            stop = 0.5 / d;
        else if (n >= 6)
            stop = 0.5 * std::sin((2 * (n - 6) + 1) * pi_24) / d;
        w[36 + n] = float(start);
        w[3 * 36 + n] = float(stop);
    }
    for (int p = 0; p < 12; ++p)
        w[2 * 36 + p] = float(0.5 * std::sin((2 * p + 1) * pi_24) / std::cos((2 * p + 7) * pi_24));

    float_table cos36 = table("imdct36_cos", {9}, "imdct36_cos[k] = cos(k pi/18)");
    float_table twiddle36 = table("imdct36_twiddle", {9}, "imdct36_twiddle[k] = 0.5 / cos((2k + 1) pi/36)");
    for (int k = 0; k < 9; ++k) {
        cos36.values[k] = float(std::cos(k * pi_18));
        twiddle36.values[k] = float(0.5 / std::cos((2 * k + 1) * pi_36));
    }
    float_table twiddle12 = table("imdct12_twiddle", {3}, "imdct12_twiddle[k] = 0.5 / cos((2k + 1) pi/12)");
    for (int k = 0; k < 3; ++k)
        twiddle12.values[k] = float(0.5 / std::cos((2 * k + 1) * pi_12));
    float_table cos12 = table("imdct12_cos", {2}, "imdct12_cos = cos(pi/3), cos(pi/6)");
    cos12.values = {float(std::cos(pi_3)), float(std::cos(pi_6))};

    return {"layer3/tables/filterbank.txt", "Alias-reduction butterflies, IMDCT windows, twiddles and cosines.",
            {cs, ca, window, cos36, twiddle36, twiddle12, cos12}};
}

table_file dct_cosines()
{
    std::vector<float_table> tables;
    for (int k = 0; k < 5; ++k) {
        const int entries = 16 >> k;
        const double divisor = 64 >> k;
        const std::string d = std::to_string(64 >> k);
        float_table t = table("cosine_" + std::to_string(entries), {entries},
                              "cosine_" + std::to_string(entries) + "[i] = 1 / (2 cos(((2i + 1) pi) / " + d + "))");
        for (int i = 0; i < entries; ++i)
            t.values[i] = static_cast<float>(1.0 / (2.0 * std::cos((2 * i + 1) * pi / divisor)));
        tables.push_back(t);
    }
    return {"synthesis/tables/dct_cosines.txt",
            "Factors of the 32-point DCT's butterfly stages, 16, 8, 4, 2 and 1 of them.", tables};
}

} // namespace

std::vector<table_file> table_files()
{
    return {requantisation(), stereo(), filterbank(), dct_cosines()};
}

std::string hex_float(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const char *sign = bits >> 31 ? "-" : "";
    const int exponent = int(bits >> 23 & 0xff);
    const unsigned fraction = (bits & 0x7fffff) << 1;
    if (exponent == 0xff)
        throw std::domain_error("a table value is not finite");
    char text[32];
    if (exponent == 0 && fraction == 0)
        std::snprintf(text, sizeof text, "%s0x0.000000p+0", sign);
    else if (exponent == 0)
        std::snprintf(text, sizeof text, "%s0x0.%06xp-126", sign, fraction);
    else
        std::snprintf(text, sizeof text, "%s0x1.%06xp%+d", sign, fraction, exponent - 127);
    return text;
}

std::string file_text(const table_file &file)
{
    std::string text = "# " + file.about + "\n"
                       "# Written by make_tables (tests/tools) with the libm of glibc 2.36; do not edit.\n"
                       "# Every value is formed in double, from the nearest doubles to its constants\n"
                       "# (pi/N, pi, sqrt2, 4/3), and rounded to float once; an angle k pi/N is the\n"
                       "# integer k times the double pi/N. Values are exact hexadecimal floats.\n";
    for (const float_table &t : file.tables) {
        text += "\n";
        size_t start = 0;
        for (size_t end; (end = t.rule.find('\n', start)) != std::string::npos; start = end + 1)
            text += "# " + t.rule.substr(start, end - start) + "\n";
        text += "# " + t.rule.substr(start) + "\n";
        text += "table " + t.name;
        for (int d : t.shape)
            text += " " + std::to_string(d);
        text += "\n";
        const size_t row = size_t(t.shape.back());
        for (size_t i = 0; i < t.values.size(); ++i) {
            const bool line_start = i % row % 4 == 0;
            text += (line_start ? "" : " ") + hex_float(t.values[i]);
            if (i % row % 4 == 3 || i % row == row - 1)
                text += "\n";
        }
    }
    return text;
}

} // namespace quaverly::rules
