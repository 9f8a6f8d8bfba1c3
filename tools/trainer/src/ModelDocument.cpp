/*
 * Converts the network between its flat parameter vector and the JSON model document.
 * modelDocument writes the text by hand, in fixed order, with formatWeight for each weight;
 * readModelDocument goes the other way by letting the plug-in's model class load the text and then
 * copying the weights out of its layers. The file helpers at the end know nothing of the format
 * and also serve other text and binary content.
 */
#include "ModelDocument.h"

#include "models/RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace vtrain
{
static_assert (kHidden == lstm::numUnits, "the trainer's network is the plug-in's");

std::string formatWeight (float value)
{
    const double v = value;
    if (v == 0.0)
        return std::signbit (v) ? "-0.0" : "0.0";

    // Without a precision argument, to_chars gives the fewest digits that read back to the same
    // double.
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
    // Picks the notation by the position of the decimal point. For 12.5 the digits are 125 and
    // decimalPoint is 2, giving "12.5"; for 100 they are 1 and 3, giving "100.0"; for 0.125 they
    // are 125 and 0, giving "0.125". A decimalPoint of -4 means an exponent of -5, the first one
    // written as "e-05".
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
    // The loader adds two gate biases, so each one is stored as two parts. Taking the second as
    // the remainder keeps their sum at b even where halving a very small value rounds.
    float biasIh[kGates], biasHh[kGates];
    for (int g = 0; g < kGates; ++g)
    {
        const float b = p[size_t (param::bias + g)];
        biasIh[g] = b * 0.5f;
        biasHh[g] = b - biasIh[g];
    }

    std::string s;
    // Only a capacity: the text holds 6921 weights of roughly 24 characters, and a longer one just
    // makes the string grow.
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
    // The plug-in's loader reads and checks the document; a plain model fills its network1.
    auto model = std::make_unique<RT_LSTM>();
    model->inputSize = 0; // stays 0 when the loader refuses the arrays
    model->load_json (text.data(), text.size());
    // The loader takes the width from the arrays; the declared width must be the same.
    const auto hiddenSize = nlohmann::json::parse (text).at ("model_data").at ("hidden_size").get<int>();
    if (model->inputSize != 1 || hiddenSize != kHidden)
        throw std::runtime_error ("not a plain 40-unit model");

    const auto& layer = model->network1().lstmLayer;
    const auto& dense = model->network1().denseLayer;
    Parameters p (param::count);
    for (int g = 0; g < kGates; ++g)
    {
        p[size_t (param::wih + g)] = layer.inputWeight (0, g);
        // The layer is indexed by source unit first and gate row second, while the flat vector
        // holds one row of kHidden weights per gate row.
        for (int k = 0; k < kHidden; ++k)
            p[size_t (param::whh + g * kHidden + k)] = layer.recurrentWeight (k, g);
        p[size_t (param::bias + g)] = layer.biasValue (g);
    }
    for (int k = 0; k < kHidden; ++k)
        p[size_t (param::wlin + k)] = dense.getWeights() (0, k);
    p[param::blin] = dense.getBias() (0);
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
    // Lies next to the target, so the rename stays within one directory.
    const std::string temporary = path + ".partial";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (contents.data(), std::streamsize (contents.size()));
        // Flushing first makes a failed write, such as on a full disk, show up in the check below,
        // before the target is replaced. The enclosing block closes the stream ahead of the
        // rename.
        out.flush();
        if (!out)
            throw std::runtime_error ("cannot write " + temporary);
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error ("cannot replace " + path);
}
} // namespace vtrain
