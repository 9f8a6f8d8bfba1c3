#include "ModelDocument.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace vtrain
{
std::string formatWeight (float value)
{
    const double v = value;
    if (v == 0.0)
        return std::signbit (v) ? "-0.0" : "0.0";

    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    const std::string sci (buffer, result.ptr);

    // sci is [-]d[.ddd]e(+|-)XX with the shortest digits; rebuild it in Python's notation.
    const bool negative = sci[0] == '-';
    const size_t ePos = sci.find ('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < ePos; ++i)
        if (sci[i] != '.')
            digits.push_back (sci[i]);
    const int exponent = std::stoi (sci.substr (ePos + 1));
    const int decimalPoint = exponent + 1; // digits before the decimal point
    const int n = int (digits.size());

    std::string out = negative ? "-" : "";
    if (decimalPoint <= -4 || decimalPoint > 16)
    {
        out += digits[0];
        if (n > 1)
            out += "." + digits.substr (1);
        char e[8];
        std::snprintf (e, sizeof e, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
        out += e;
    }
    else if (decimalPoint <= 0)
        out += "0." + std::string (size_t (-decimalPoint), '0') + digits;
    else if (decimalPoint >= n)
        out += digits + std::string (size_t (decimalPoint - n), '0') + ".0";
    else
        out += digits.substr (0, size_t (decimalPoint)) + "." + digits.substr (size_t (decimalPoint));
    return out;
}

namespace
{
    void appendRow (std::string& s, const float* v, int n)
    {
        s += '[';
        for (int i = 0; i < n; ++i)
        {
            if (i > 0)
                s += ", ";
            s += formatWeight (v[i]);
        }
        s += ']';
    }

    void appendMatrix (std::string& s, const float* v, int rows, int columns)
    {
        s += '[';
        for (int r = 0; r < rows; ++r)
        {
            if (r > 0)
                s += ", ";
            appendRow (s, v + r * columns, columns);
        }
        s += ']';
    }
} // namespace

std::string modelDocument (const Parameters& p)
{
    if (p.size() != size_t (param::count))
        throw std::runtime_error ("wrong number of parameters");
    float biasIh[kGates], biasHh[kGates];
    for (int g = 0; g < kGates; ++g)
    {
        const float b = p[size_t (param::bias + g)];
        biasIh[g] = b * 0.5f;
        biasHh[g] = b - biasIh[g];
    }

    std::string s;
    s.reserve (170000);
    s += "{\"model_data\": {\"model\": \"SimpleRNN\", \"input_size\": 1, \"skip\": 1, \"output_size\": 1, "
         "\"unit_type\": \"LSTM\", \"num_layers\": 1, \"hidden_size\": 40, \"bias_fl\": true}, "
         "\"state_dict\": {\"rec.weight_ih_l0\": ";
    appendMatrix (s, p.data() + param::wih, kGates, 1);
    s += ", \"rec.weight_hh_l0\": ";
    appendMatrix (s, p.data() + param::whh, kGates, kHidden);
    s += ", \"rec.bias_ih_l0\": ";
    appendRow (s, biasIh, kGates);
    s += ", \"rec.bias_hh_l0\": ";
    appendRow (s, biasHh, kGates);
    s += ", \"lin.weight\": ";
    appendMatrix (s, p.data() + param::wlin, 1, kHidden);
    s += ", \"lin.bias\": ";
    appendRow (s, p.data() + param::blin, 1);
    s += "}}";
    return s;
}

Parameters readModelDocument (const std::string& text)
{
    const auto doc = nlohmann::json::parse (text);
    if (doc.at ("model_data").at ("input_size").get<int>() != 1 ||
        doc.at ("model_data").at ("hidden_size").get<int>() != kHidden)
        throw std::runtime_error ("not a plain 40-unit model");
    const auto& sd = doc.at ("state_dict");
    auto matrix = [&] (const char* key, size_t rows, size_t columns)
    {
        const auto m = sd.at (key).get<std::vector<std::vector<float>>>();
        if (m.size() != rows)
            throw std::runtime_error (std::string (key) + " has the wrong shape");
        for (const auto& r : m)
            if (r.size() != columns)
                throw std::runtime_error (std::string (key) + " has the wrong shape");
        return m;
    };
    auto vector = [&] (const char* key, size_t n)
    {
        const auto v = sd.at (key).get<std::vector<float>>();
        if (v.size() != n)
            throw std::runtime_error (std::string (key) + " has the wrong shape");
        return v;
    };

    Parameters p (param::count);
    const auto wih = matrix ("rec.weight_ih_l0", kGates, 1);
    const auto whh = matrix ("rec.weight_hh_l0", kGates, kHidden);
    const auto bih = vector ("rec.bias_ih_l0", kGates);
    const auto bhh = vector ("rec.bias_hh_l0", kGates);
    const auto wlin = matrix ("lin.weight", 1, kHidden);
    const auto blin = vector ("lin.bias", 1);
    for (int g = 0; g < kGates; ++g)
    {
        p[size_t (param::wih + g)] = wih[size_t (g)][0];
        for (int k = 0; k < kHidden; ++k)
            p[size_t (param::whh + g * kHidden + k)] = whh[size_t (g)][size_t (k)];
        p[size_t (param::bias + g)] = bih[size_t (g)] + bhh[size_t (g)];
    }
    for (int k = 0; k < kHidden; ++k)
        p[size_t (param::wlin + k)] = wlin[0][size_t (k)];
    p[param::blin] = blin[0];
    return p;
}

std::string readTextFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        throw std::runtime_error ("cannot open " + path);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

void writeFileAtomically (const std::string& path, const std::string& contents)
{
    const std::string temporary = path + ".partial";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (contents.data(), std::streamsize (contents.size()));
        out.flush();
        if (!out)
            throw std::runtime_error ("cannot write " + temporary);
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error ("cannot replace " + path);
}
} // namespace vtrain
