/*
 * Picks a graphics card from an adapter list by taking the first readable hardware adapter, then
 * letting the preferred one override it if it is hardware and in the list.
 */
#include "platform/dxgi_adapter.h"

namespace veilmark::platform {

std::optional<GraphicsAdapter> dxgi_adapter()
{
    // DirectML and DXGI exist only on Windows; this build has no graphics card to offer.
    return std::nullopt;
}

std::optional<GraphicsAdapter> choose_adapter(const std::vector<std::optional<AdapterDesc>>& enumerated,
                                              const std::optional<AdapterDesc>& preferred)
{
    std::optional<size_t> chosen;
    for (size_t i = 0; i < enumerated.size(); ++i) {
        if (enumerated[i] && !(enumerated[i]->flags & ADAPTER_FLAG_SOFTWARE)) {
            chosen = i;
            break;
        }
    }
    if (!chosen) return std::nullopt;
    if (preferred && !(preferred->flags & ADAPTER_FLAG_SOFTWARE)) {
        // Adapters are matched by LUID. With software, A, B listed and B preferred, the index goes
        // from 1 to 2; without a match it stays 1. Unreadable entries still count as positions.
        for (size_t i = 0; i < enumerated.size(); ++i) {
            const auto& a = enumerated[i];
            if (a && a->luid_low == preferred->luid_low && a->luid_high == preferred->luid_high) {
                chosen = i;
                break;
            }
        }
    }
    return GraphicsAdapter{static_cast<int>(*chosen), enumerated[*chosen]->description.trimmed()};
}

} // namespace veilmark::platform
