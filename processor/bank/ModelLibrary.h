#pragma once

#include "models/Catalogue.h"
#include "models/RTNeuralLSTM.h"

#include <array>
#include <memory>
#include <mutex>

namespace VarlomoPackedModels
{
struct Document;
}

/** The weights of the embedded model documents, built once per process and shared by every
    bank of every instance: each model holds a pointer to its slot's immutable weights and runs
    them with its own state. The documents are read when the plug-in is built and their weights
    compiled in (varlomo-packmodels), so building the library only copies them.
*/
class ModelLibrary
{
public:
    /** The library of the embedded documents: the first call in the process builds it (a copy of
        the compiled-in weights), every later call returns the same library. Any thread;
        allocates on the first call.
    */
    static std::shared_ptr<const ModelLibrary> embedded();

    /** The weights of a document packed when the plug-in was built (VarlomoPackedModels.h, in
        the build tree): the network the document fills, the other one zero, float for float
        what RT_LSTM::parseWeights gives for the document. Allocates.
    */
    static std::shared_ptr<const ModelWeights> weightsOf (const VarlomoPackedModels::Document& document);

    /** The weights of a slot (1 .. 16), nullptr when no embedded document fills it. */
    std::shared_ptr<const ModelWeights> weightsFor (int slot) const noexcept;

    /** How many slots the embedded documents fill. */
    int size() const noexcept;

    /** The recurrent state a plain network comes to rest in over silence. */
    struct RestState
    {
        std::array<float, lstm::numUnits> hidden{}, cell{};
    };

    /** The rest state of a slot's plain network (1 .. 16), nullptr for a slot without one. The
        first call in the process runs every plain network over TapeModelBank::restSettleSteps
        samples of silence at its training rate (a few ms each); later calls only read. The rest
        state is the same at every state delay: each of its chains, or each stored step, settles
        to it. Any thread, but the first call belongs on the message thread (prepare).
    */
    const RestState* restStateFor (int slot) const;

private:
    ModelLibrary() = default;

    std::array<std::shared_ptr<const ModelWeights>, Catalogue::numSlots> slots;

    mutable std::once_flag restStatesSettled;
    mutable std::array<RestState, Catalogue::numSlots> restStates;
    mutable std::array<bool, Catalogue::numSlots> hasRestState{};
};
