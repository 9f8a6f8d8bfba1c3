#pragma once

#include "models/Catalogue.h"
#include "models/RTNeuralLSTM.h"

#include <array>
#include <memory>

/** The weights of the embedded model documents, parsed once per process and shared by every
    bank of every instance: each model holds a pointer to its slot's immutable weights and runs
    them with its own state.
*/
class ModelLibrary
{
public:
    /** The library of the embedded documents: the first call in the process parses them, every
        later call returns the same library. Any thread; allocates on the first call.
    */
    static std::shared_ptr<const ModelLibrary> embedded();

    /** The weights of a slot (1 .. 16), nullptr when no embedded document fills it. */
    std::shared_ptr<const ModelWeights> weightsFor (int slot) const noexcept;

    /** How many slots the embedded documents fill. */
    int size() const noexcept;

private:
    ModelLibrary() = default;

    std::array<std::shared_ptr<const ModelWeights>, Catalogue::numSlots> slots;
};
