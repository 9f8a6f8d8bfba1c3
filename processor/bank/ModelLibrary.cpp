#include "ModelLibrary.h"

#include "TapeModelBank.h"
#include "VarlomoModels.h"

#include <algorithm>

std::shared_ptr<const ModelLibrary> ModelLibrary::embedded()
{
    // Parsed on the first call, once per process (the initialisation of a local static is
    // thread-safe), and kept: a host that closes every instance and opens a new one does not
    // parse again.
    static const std::shared_ptr<const ModelLibrary> library = []
    {
        std::shared_ptr<ModelLibrary> parsed (new ModelLibrary());

        for (int i = 0; i < VarlomoModels::namedResourceListSize; ++i)
        {
            const auto slot = TapeModelBank::slotForDocumentName (VarlomoModels::originalFilenames[i]);

            if (slot == 0)
                continue;

            int size = 0;
            const auto* data = VarlomoModels::getNamedResource (VarlomoModels::namedResourceList[i], size);

            if (data != nullptr && size > 0)
                if (auto weights = RT_LSTM::parseWeights (data, (size_t) size))
                    parsed->slots[(size_t) (slot - 1)] = std::move (weights);
        }

        return std::shared_ptr<const ModelLibrary> (std::move (parsed));
    }();

    return library;
}

std::shared_ptr<const ModelWeights> ModelLibrary::weightsFor (int slot) const noexcept
{
    return slot >= 1 && slot <= Catalogue::numSlots ? slots[(size_t) (slot - 1)] : nullptr;
}

const ModelLibrary::RestState* ModelLibrary::restStateFor (int slot) const
{
    std::call_once (restStatesSettled,
                    [this]
                    {
                        for (size_t i = 0; i < slots.size(); ++i)
                        {
                            if (slots[i] == nullptr || slots[i]->inputSize != 1)
                                continue;

                            RT_LSTM model;
                            model.setWeights (slots[i]);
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
