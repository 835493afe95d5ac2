/*
 * Turns the outcome of an update check into the title and body shown to the user, and keeps no
 * state. A missing release is worded as up to date whatever the outcome says, so the code after
 * the first return can read the release without checking it again.
 */
#include "app/updates.h"

#include "core/fill.h"
#include "core/i18n.h"
#include "core/version.h"

namespace veilmark::updates {

UpdateInfo describe_check(const QString& outcome, const std::optional<update_check::Release>& release,
                          const QString& installed)
{
    const QString now = installed.isEmpty() ? QString::fromUtf8(APP_VERSION) : installed;
    if (outcome == QLatin1String(OUTCOME_CURRENT) || !release)
        return UpdateInfo{QString::fromLatin1(OUTCOME_CURRENT), std::nullopt, _("Veilmark is up to date"),
                          fill(_("Veilmark {now} is the newest version."), {{"now", now}})};
    const QString date = release->build_date.value_or(QString());
    // The phrase brings its own leading space, so a release with a missing or empty date leaves no
    // gap: "Veilmark 2.0 is available".
    const QString released = date.isEmpty() ? QString() : fill(_(" (released {build_date})"), {{"build_date", date}});
    const QString title = fill(_("Veilmark {version} is available"), {{"version", release->version}});
    const QString body =
        fill(_("Veilmark {version}{released} is available - you have {now}. Download and install it now? "
               "Veilmark closes while the installer runs; your files, projects and settings stay as they are."),
             {{"version", release->version}, {"released", released}, {"now", now}});
    return UpdateInfo{QString::fromLatin1(OUTCOME_COVERED), release, title, body};
}

} // namespace veilmark::updates
