/*
 * Builds the About dialog's three tabs and its button row. The About text is made from a
 * translated template into which the version and the escaped support address are filled. The other
 * two tabs show files of the assets folder, and a file that can't be read puts a one-line notice
 * in its tab instead of stopping the dialog. The update check itself is left to the caller's
 * callback, whose presence decides whether its button exists.
 */
#include "ui/about_dialog.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/fill.h"
#include "core/i18n.h"
#include "ui/common.h"
#include "ui/icons.h"

#ifndef VEILMARK_SUPPORT_ADDRESS
// A default only: a build that defines this name beforehand keeps its own value, which then
// reaches the About text through support_address().
#define VEILMARK_SUPPORT_ADDRESS "support@veilmark.invalid"
#endif
#ifndef VEILMARK_UPDATE_SITE_NAME
#define VEILMARK_UPDATE_SITE_NAME "releases.veilmark.invalid"
#endif

namespace veilmark {

namespace detail {

QString support_address() { return QStringLiteral(VEILMARK_SUPPORT_ADDRESS); }
QString update_site_name() { return QStringLiteral(VEILMARK_UPDATE_SITE_NAME); }

QString read_asset_text(const QString& filename, const QString& fallback)
{
    QFile file(QDir(ASSETS_DIR()).filePath(filename));
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    const QByteArray bytes = file.readAll();
    // A read that fails halfway still returns the bytes it got, so the error state is checked too:
    // half a licence is never shown as the whole.
    if (file.error() != QFileDevice::NoError) return fallback;
    // Bytes that are not UTF-8 show as replacement characters.
    QString text = QString::fromUtf8(bytes);
    // The pair goes first: were lone "\r" replaced before it, "a\r\nb" would become "a\n\nb", with
    // a blank line after each line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace detail

const QString& ABOUT_TEXT()
{
    static const QString text = [] {
        // Escaped once for both uses, since the address lands inside the href attribute as well as
        // in the visible text.
        const QString address = detail::support_address().toHtmlEscaped();
        return fill(_("<h3>Veilmark</h3>\n"
                      "<p>Automatic face blurring for video, processed entirely on your own device -\n"
                      "nothing is ever uploaded.</p>\n"
                      "<p>Version {app_version}</p>\n"
                      "<p>Support: <a href=\"mailto:{support}\">{support}</a></p>\n"
                      "<p>Built with open-source components - see the \"Third-Party Licenses\" tab.</p>"),
                    {{"app_version", APP_VERSION}, {"support", address}});
    }();
    return text;
}

namespace {

QPlainTextEdit* licence_view(const QString& text)
{
    auto* view = new QPlainTextEdit;
    view->setReadOnly(true);
    // Set as plain text, so angle brackets and ampersands in a licence show as written and are not
    // taken for markup.
    view->setPlainText(text);
    return view;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent, CheckUpdates on_check_updates) : QDialog(parent)
{
    setWindowTitle(_("About & Licenses"));
    resize(560, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* tabs = new QTabWidget;
    auto* about = new QLabel(ABOUT_TEXT());
    about->setTextFormat(Qt::RichText);
    about->setWordWrap(true);
    about->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    about->setOpenExternalLinks(true);
    tabs->addTab(about, _("About"));
    tabs->addTab(licence_view(detail::read_asset_text(QStringLiteral("EULA.txt"), _("EULA.txt not found."))),
                 _("License Agreement"));
    tabs->addTab(licence_view(detail::read_asset_text(QStringLiteral("THIRD_PARTY_LICENSES.txt"),
                                                      _("THIRD_PARTY_LICENSES.txt not found."))),
                 _("Third-Party Licenses"));
    tabs->setCurrentIndex(0);
    layout->addWidget(tabs);

    auto* row = new QHBoxLayout;
    if (on_check_updates) {
        check_updates_btn = new QPushButton(_("Check for updates…"));
        check_updates_btn->setToolTip(
            tip(fill(_("Asks {site} whether a newer version of Veilmark exists. Nothing about you or your files "
                       "is sent."),
                     {{"site", detail::update_site_name().toHtmlEscaped()}})));
        // The callback moves into the connection, which lives as long as the button and the
        // dialog, so on_check_updates must not be used after this line.
        connect(check_updates_btn, &QPushButton::clicked, this,
                [this, callback = std::move(on_check_updates)] { callback(this); });
        row->addWidget(check_updates_btn);
    }
    row->addStretch(1);
    auto* close_btn = with_icon(new QPushButton(_("Close")), QStringLiteral("close"));
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close_btn);
    layout->addLayout(row);
}

} // namespace veilmark
