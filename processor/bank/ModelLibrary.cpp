/*
 * Builds the process-wide table of model weights from the packed documents and hands out shared
 * pointers to its entries. embedded walks the documents, asks TapeModelBank which slot a file name
 * stands for and stores the result of weightsOf there. The table is const once published, so
 * weightsFor reads it without a lock. Rest states are worked out later, on the first restStateFor
 * call, which runs the plain networks over silence and caches the outcome.
 */
#include "ModelLibrary.h"

#include "TapeModelBank.h"
#include "VarlomoPackedModels.h"

#include <algorithm>

namespace
{
template <int NumInputs>
void unpack (const VarlomoPackedModels::Document& document, LstmNetworkT<NumInputs>& network) noexcept
{
    using Dense = DenseT<float, lstm::numUnits, 1>;
    network.lstmLayer.setPacked (document.recurrent, document.input, document.bias);
    // Eigen::Map views the packed array in place, so the array must hold its floats in the count
    // and order that Dense::Weights expects.
    network.denseLayer.setWeights (Eigen::Map<const Dense::Weights> (document.dense));
    network.denseLayer.setBias (Eigen::Map<const Dense::Bias> (document.denseBias));
}
} // namespace

std::shared_ptr<const ModelWeights> ModelLibrary::weightsOf (const VarlomoPackedModels::Document& document)
{
    auto weights = std::make_shared<ModelWeights>();
    weights->inputSize = document.inputSize;

    // The input size selects the network that is filled: 1 goes to network1, any other size to
    // network2.
    if (document.inputSize == 1)
        unpack (document, weights->network1);
    else
        unpack (document, weights->network2);

    return weights;
}

std::shared_ptr<const ModelLibrary> ModelLibrary::embedded()
{
    // Built on the first call, once per process (the initialisation of a local static is
    // thread-safe), and kept: a host that closes every instance and opens a new one does not
    // build it again. The documents were read by the model loader when the plug-in was built
    // (varlomo-packmodels); here their weights are only copied.
    static const std::shared_ptr<const ModelLibrary> library = []
    {
        // The constructor is private, which rules out std::make_shared here.
        std::shared_ptr<ModelLibrary> built (new ModelLibrary());

        for (int i = 0; i < VarlomoPackedModels::numDocuments; ++i)
        {
            const auto& document = VarlomoPackedModels::documents[i];

            // A name that yields slot 0 is skipped. Slot 1 lands at index 0, and of two documents
            // naming the same slot the later one stays.
            if (const auto slot = TapeModelBank::slotForDocumentName (document.fileName); slot != 0)
                built->slots[(size_t) (slot - 1)] = weightsOf (document);
        }

        return std::shared_ptr<const ModelLibrary> (std::move (built));
    }();

    return library;
}

std::shared_ptr<const ModelWeights> ModelLibrary::weightsFor (int slot) const noexcept
{
    return slot >= 1 && slot <= Catalogue::numSlots ? slots[(size_t) (slot - 1)] : nullptr;
}

const ModelLibrary::RestState* ModelLibrary::restStateFor (int slot) const
{
    // The mutable arrays are written only inside this call_once. Concurrent first callers wait
    // until it has finished, so the reads below need no lock.
    std::call_once (restStatesSettled,
                    [this]
                    {
                        for (size_t i = 0; i < slots.size(); ++i)
                        {
                            // Skipped slots keep hasRestState false, which makes restStateFor
                            // return nullptr for them.
                            if (slots[i] == nullptr || slots[i]->inputSize != 1)
                                continue;

                            RT_LSTM model;
                            model.setWeights (slots[i]);
                            // The bias of 1 has no effect here: settleAtRest passes it on only to
                            // models with two or more inputs.
                            TapeModelBank::settleAtRest (model, 1.0f);
                            const auto& state = model.getPlainState();
                            std::copy_n (state.getHidden(), lstm::numUnits, restStates[i].hidden.begin());
                            std::copy_n (state.getCell(), lstm::numUnits, restStates[i].cell.begin());
                            hasRestState[i] = true;
                        }
                    });

    return slot >= 1 && slot <= Catalogue::numSlots && hasRestState[(size_t) (slot - 1)]
               ? &restStates[(size_t) (slot - 1)]
               : nullptr;
}

int ModelLibrary::size() const noexcept
{
    return (int) std::count_if (slots.begin(), slots.end(), [] (const auto& w) { return w != nullptr; });
}
