#include "app/output_folders.h"

#include <QDir>

#include "core/settings_store.h"

namespace veilmark::output_folders {

void note_used(const QString& folder)
{
    const QString trimmed = folder.trimmed();
    if (trimmed.isEmpty()) return;
    const QString cleaned = QDir::cleanPath(trimmed);
    QStringList folders = used();
    folders.removeAll(cleaned);
    folders.prepend(cleaned);
    while (folders.size() > KEPT) folders.removeLast();
    SettingsStore store;
    store.setValue(QLatin1String(SETTINGS_KEY), folders);
}

QStringList used()
{
    const QVariant stored = SettingsStore().value(QLatin1String(SETTINGS_KEY));
    QStringList folders;
    // A value that is no list of names (edited by hand, or of another version) counts as none.
    if (stored.typeId() != QMetaType::QStringList && stored.typeId() != QMetaType::QString) return folders;
    for (const QString& folder : stored.toStringList())
        if (!folder.trimmed().isEmpty() && !folders.contains(folder)) folders << folder;
    return folders;
}

} // namespace veilmark::output_folders
