#include "ModelLibrary.h"

#include "TapeModelBank.h"
#include "VarlomoModels.h"

#include <algorithm>
#include <mutex>

std::shared_ptr<const ModelLibrary> ModelLibrary::embedded()
{
    static std::mutex mutex;
    static std::weak_ptr<const ModelLibrary> shared;

    const std::lock_guard<std::mutex> lock (mutex);

    if (auto library = shared.lock())
        return library;

    std::shared_ptr<ModelLibrary> library (new ModelLibrary());

    for (int i = 0; i < VarlomoModels::namedResourceListSize; ++i)
    {
        const auto slot = TapeModelBank::slotForDocumentName (VarlomoModels::originalFilenames[i]);

        if (slot == 0)
            continue;

        int size = 0;
        const auto* data = VarlomoModels::getNamedResource (VarlomoModels::namedResourceList[i], size);

        if (data != nullptr && size > 0)
            if (auto weights = RT_LSTM::parseWeights (data, (size_t) size))
                library->slots[(size_t) (slot - 1)] = std::move (weights);
    }

    shared = library;
    return library;
}

std::shared_ptr<const ModelWeights> ModelLibrary::weightsFor (int slot) const noexcept
{
    return slot >= 1 && slot <= Catalogue::numSlots ? slots[(size_t) (slot - 1)] : nullptr;
}

int ModelLibrary::size() const noexcept
{
    return (int) std::count_if (slots.begin(), slots.end(), [] (const auto& w) { return w != nullptr; });
}
