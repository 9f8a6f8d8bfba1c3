#pragma once

#include <juce_dsp/juce_dsp.h>

/** Runs step (pieceContext, length) over consecutive pieces of the context's block, each at most
    pieceLength samples long. The stages whose filters follow a ramp filter their block this way
    while it runs, each piece designed for the ramp's value at its end, so that the filter moves in
    steps too small to be heard.
*/
template <typename Step>
void processInPieces (const juce::dsp::ProcessContextReplacing<float>& context,
                      int pieceLength,
                      Step&& step) noexcept
{
    auto& block = context.getOutputBlock();
    const auto numSamples = block.getNumSamples();

    for (size_t start = 0; start < numSamples; start += (size_t) pieceLength)
    {
        const auto length = juce::jmin ((size_t) pieceLength, numSamples - start);
        auto piece = block.getSubBlock (start, length);
        step (juce::dsp::ProcessContextReplacing<float> (piece), (int) length);
    }
}
