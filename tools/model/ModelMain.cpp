// varlomo-model: runs a model document over mono WAV files with the plug-in's own loader and
// kernels (VarlomoNetworks), so what it writes is what the plug-in's model stage computes.
//
//   varlomo-model process --model DOC [--kernel NAME] [--training-rate HZ] [--no-state-delay]
//                         IN.wav OUT.wav [IN.wav OUT.wav ...]

#include "WavFile.h"
#include "models/Catalogue.h"
#include "models/RTNeuralLSTM.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
const char* const usage =
    "usage: varlomo-model process --model DOC [--kernel NAME] [--training-rate HZ] [--no-state-delay]\n"
    "                             IN.wav OUT.wav [IN.wav OUT.wav ...]\n"
    "  Runs the plain model document DOC over each mono WAV input at the input's own rate, each\n"
    "  from a cleared state, and writes the output (skip connection included, sample-aligned with\n"
    "  the input) as 32-bit float WAV at the same rate. The model feeds its state back from\n"
    "  (input rate / training rate) steps ago, as in the plug-in.\n"
    "  --kernel generic|sse2|avx2fma|avx512   the kernel to run (default: the fastest this\n"
    "                                         processor can run, as in the plug-in)\n"
    "  --training-rate HZ                     the rate the document was trained at (default: the\n"
    "                                         catalogue's)\n"
    "  --no-state-delay                       feed the state back from the step before, whatever\n"
    "                                         the rate\n";

/** A command line the program cannot act on: reported with exit status 2. */
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Options
{
    std::string model;
    // Read when the options are created, before main sets a kernel, so it holds the default choice
    // unless --kernel replaces it.
    RT_LSTM::Kernel kernel = RT_LSTM::getKernel();
    double trainingRate = Catalogue::trainingRate;
    bool stateDelay = true;
    std::vector<std::string> files; // IN OUT pairs
};

// Tells two failures apart: a known kernel this processor cannot run, and a name that matches none
// of the four.
RT_LSTM::Kernel kernelNamed (const std::string& name)
{
    for (const auto kernel :
         {lstm::Kernel::generic, lstm::Kernel::sse2, lstm::Kernel::avx2Fma, lstm::Kernel::avx512})
    {
        if (name != lstm::kernelName (kernel))
            continue;
        if (!lstm::isAvailable (kernel))
            throw UsageError ("the " + name + " kernel is not available on this processor");
        return kernel;
    }
    throw UsageError ("unknown kernel '" + name + "' (generic, sse2, avx2fma or avx512)");
}

// Accepts the text only if it is a number from start to end. For 48k the conversion stops after 2
// of 3 characters, so it is refused.
double rateNamed (const std::string& text)
{
    std::size_t used = 0;
    double rate = 0.0;
    try
    {
        rate = std::stod (text, &used);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    // Empty text passes the length test with 0 used characters, but its rate of 0 fails the range.
    // Writing the range as a negated condition also refuses NaN, for which both comparisons are
    // false.
    if (used != text.size() || !(rate > 0.0 && rate < 1.0e7))
        throw UsageError ("--training-rate needs a rate in Hz, not '" + text + "'");
    return rate;
}

// Options and file names may come in any order after the command. A repeated option keeps its last
// value, and a lone dash counts as a file name.
Options parse (int argc, char** argv)
{
    if (argc < 2 || std::string (argv[1]) != "process")
        throw UsageError ("unknown command '" + std::string (argc < 2 ? "" : argv[1]) + "'");

    Options o;
    for (int i = 2; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--model" || a == "--kernel" || a == "--training-rate")
        {
            if (i + 1 >= argc)
                throw UsageError (a + " needs a value");
            // Steps over the value as well, so it is not looked at as an option or file, even if
            // it begins with a dash.
            const std::string value = argv[++i];
            if (a == "--model")
                o.model = value;
            else if (a == "--kernel")
                o.kernel = kernelNamed (value);
            else
                o.trainingRate = rateNamed (value);
        }
        else if (a == "--no-state-delay")
            o.stateDelay = false;
        else if (a.size() > 1 && a[0] == '-')
            throw UsageError ("unknown option " + a);
        else
            o.files.push_back (a);
    }
    if (o.model.empty())
        throw UsageError ("--model DOC is required");
    // An odd count would leave an input without an output, and main reads the list two at a time.
    if (o.files.empty() || o.files.size() % 2 != 0)
        throw UsageError ("process needs pairs of IN.wav OUT.wav");
    return o;
}

// Reads the whole document, lets the loader fill a new model and then judges the result by its
// input size: 1 is accepted, while 2 and anything else are refused with different messages.
std::unique_ptr<RT_LSTM> loadModel (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        throw std::runtime_error ("cannot open " + path);
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    auto model = std::make_unique<RT_LSTM>();
    model->inputSize = 0; // stays 0 when the loader refuses the document's arrays
    try
    {
        // The loader's own errors are thrown again with the path in front, so the message names
        // the document.
        model->load_json (text.data(), text.size());
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error (path + " is not a model document: " + e.what());
    }
    if (model->inputSize == 2)
        throw std::runtime_error (path + " is a conditioned model; only plain models are run");
    if (model->inputSize != 1)
        throw std::runtime_error (path + " is not a model document of a 40-unit network");
    return model;
}

/** The model over the whole signal from a cleared state, in blocks (the state carries over). */
std::vector<float> run (RT_LSTM& model, const std::vector<float>& input)
{
    constexpr size_t blockSize = 4096;
    // Cleared once per signal and not per block. One model serves all the files, so without this a
    // file would start from the state the previous one left.
    model.reset();
    std::vector<float> output (input.size());
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        // The last block takes what remains: 10000 samples run as 4096, 4096 and 1808. An empty
        // input skips the loop and gives an empty output.
        const size_t n = std::min (blockSize, input.size() - start);
        model.process (input.data() + start, output.data() + start, int (n));
    }
    return output;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs (usage, stderr);
        return 2;
    }
    try
    {
        const Options o = parse (argc, argv);
        // Chosen before the model is created and loaded, so loading and processing both happen
        // with this kernel set.
        RT_LSTM::setKernel (o.kernel);
        const auto model = loadModel (o.model);
        for (size_t i = 0; i < o.files.size(); i += 2)
        {
            const WavData in = readWav (o.files[i]);
            // Set for each file because the inputs may differ in rate. By the usage text, a 96000
            // Hz input to a model trained at 48000 Hz feeds back from two steps ago; 1.0 means the
            // step before.
            model->setStateDelay (o.stateDelay ? StateDelay::ratioOf (in.sampleRate, o.trainingRate) : 1.0);
            // Each pair is written before the next is read, so a failure on a later file leaves
            // the earlier outputs on disk.
            writeWav (o.files[i + 1], run (*model, in.samples), in.sampleRate);
        }
        return 0;
    }
    catch (const UsageError& e)
    {
        // This handler has to stand before the general one, which would also match a UsageError
        // and return 1 instead of 2.
        std::fprintf (stderr, "varlomo-model: %s (run without arguments for the usage)\n", e.what());
        return 2;
    }
    catch (const std::exception& e)
    {
        // Reached for failures outside the command line, such as an unreadable file or a refused
        // model document.
        std::fprintf (stderr, "varlomo-model: %s\n", e.what());
        return 1;
    }
}
