#pragma once

#include <QSettings>

namespace veilmark {

// The program's settings: the user's store under the program's name. Every part of the program
// opens its settings this way, so that all of them read and write the one store, whatever the
// application object was told its names are.
class SettingsStore : public QSettings
{
public:
    explicit SettingsStore(QObject* parent = nullptr)
        : QSettings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"), parent)
    {
    }
};

} // namespace veilmark
