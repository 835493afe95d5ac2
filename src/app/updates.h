#pragma once

#include <QString>
#include <optional>

#include "app/update_check.h"

// The wording of an update check's outcome: a title and a body, without a window.
namespace veilmark::updates {

inline constexpr const char* OUTCOME_CURRENT = update_check::OUTCOME_CURRENT;
inline constexpr const char* OUTCOME_COVERED = update_check::OUTCOME_COVERED;

struct UpdateInfo
{
    QString outcome;
    std::optional<update_check::Release> release;
    QString title;
    QString body;

    bool has_update() const { return outcome == QLatin1String(OUTCOME_COVERED); }
};

// The sentences for `outcome`, naming `installed` (APP_VERSION when empty) as the installed
// version. Anything but "current" with a release is worded, and recorded, as an offer.
UpdateInfo describe_check(const QString& outcome, const std::optional<update_check::Release>& release = {},
                          const QString& installed = {});

} // namespace veilmark::updates
