#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The graphics card DirectML runs on: the one the system prefers for high
// performance, as its position in the plain adapter enumeration.
namespace veilmark::platform {

struct GraphicsAdapter
{
    int device_index = 0;  // position in the adapter enumeration, DirectML's device index
    QString description;   // the adapter's description, trimmed
    bool operator==(const GraphicsAdapter&) const = default;
};

// What the enumeration reads of one adapter.
struct AdapterDesc
{
    uint32_t luid_low = 0;
    int32_t luid_high = 0;
    QString description;
    uint32_t flags = 0;
};

inline constexpr uint32_t ADAPTER_FLAG_SOFTWARE = 2;

// The chosen card, or none without a hardware card. Throws only when the platform's
// graphics interface itself cannot be loaded. On a system without DXGI there is
// never a card to offer.
std::optional<GraphicsAdapter> dxgi_adapter();

// The choice itself: `enumerated` holds one entry per enumerated adapter (none where
// its description could not be read), `preferred` the description of the adapter the
// system prefers for high performance (none when it could not be asked or read).
std::optional<GraphicsAdapter> choose_adapter(const std::vector<std::optional<AdapterDesc>>& enumerated,
                                              const std::optional<AdapterDesc>& preferred);

} // namespace veilmark::platform
