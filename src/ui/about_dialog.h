#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QPushButton;

namespace veilmark {

// The About text (rich text): name, what it does, the version, the support address and a pointer
// to the licences tab. Translated and filled on first use, after the language is installed, and
// kept for the run.
const QString& ABOUT_TEXT();

// What the application is, its licence agreement and the licences of the components it is built
// with, and, when its opener gives a callback, the check for a newer version. A new dialog is
// built for every opening; the licence files are read each time.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    // The callback gets the dialog itself, to parent its own windows to.
    using CheckUpdates = std::function<void(QWidget*)>;
    explicit AboutDialog(QWidget* parent = nullptr, CheckUpdates on_check_updates = {});

    // "Check for updates…"; null when the dialog was built without a callback.
    QPushButton* check_updates_btn = nullptr;
};

namespace detail {
// The whole text of a file of the assets folder with its line ends as "\n", or the fallback
// when it cannot be opened or read.
QString read_asset_text(const QString& filename, const QString& fallback);
// The build's support address and the name of its update site.
QString support_address();
QString update_site_name();
} // namespace detail

} // namespace veilmark
