/*
 * Runs one update from check to accepted installer through a real main window, with a local HTTPS
 * server in place of the release service. Stored settings point the check at that server, and a
 * dialog script answers each box while check_for_updates() runs. The settings and the update_check
 * overrides must be in place before that call and are undone at the end, since they outlive the
 * window.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include "app/app_window.h"
#include "app/local_https_server.h"
#include "app/update_check.h"
#include "support/event_loop.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/dialog_seam.h"

namespace veilmark {
namespace {

// The main window cleans out an earlier run's installers as it starts, runs the check from its
// own method and keeps the accepted installer for its close.
TEST(AppWindowUpdate, StartUpCleansInstallersAndAnAcceptedOneIsKept)
{
    const QString folder = update_check::download_dir();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Written before the window exists, so that its constructor has an installer to clean out.
    QFile old(folder + QStringLiteral("/VeilmarkSetup-2.9.0.exe"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();

    test::LocalHttpsServer server(test::test_certificates().good);
    server.route("/api/release/latest", {200, R"({"version": "2.10", "download_path": "/setup.exe"})"});
    server.route("/setup.exe", {200, QByteArray(2000, 'i')});
    update_check::detail::set_extra_ca_certificates(test::test_certificates().ca());
    // The served file is just 2000 bytes of 'i', so the probe supplies its signature; the
    // thumbprint has to match the one stored below.
    update_check::detail::set_signature_probe([](const QString&) { return std::string("status=Valid\nthumbprint=ABCD\n"); });
    QSettings store(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
    store.setValue(QLatin1String(update_check::API_ROOT_KEY), server.root());
    store.setValue(QLatin1String(update_check::THUMBPRINTS_KEY), QStringLiteral("ABCD"));

    QWidget* busy_parent = nullptr;
    QStringList box_texts;
    dialogs::ScopedDialogScript script({.dialog = [&](QDialog& d) {
        if (auto* progress = qobject_cast<QProgressDialog*>(&d)) {
            // Later progress dialogs leave the first one's parent in place.
            if (busy_parent == nullptr) busy_parent = progress->parentWidget();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !progress->isVisible(); }, 20000));
            return progress->result();
        }
        auto* box = qobject_cast<QMessageBox*>(&d);
        if (box == nullptr) return int(QDialog::Rejected);
        box_texts << box->text();
        // The box over the window, as the screen shows it (a real window under Xvfb).
        if (!qEnvironmentVariableIsEmpty("VEILMARK_SHOTS") && QGuiApplication::platformName() == QLatin1String("xcb")) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
            test::settle_events();
            // The box's text is already in the list, so a size of 1 means the offer and 2 the
            // ready box.
            test::save_shot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                            box_texts.size() == 1 ? QStringLiteral("update_offer_screen") : QStringLiteral("update_ready_screen"));
        }
        // A negative result means the box has no such button: the offer is accepted here, and the
        // ready box falls through to the second label.
        const int pressed = dialogs::press(*box, QStringLiteral("Download and install"));
        return pressed >= 0 ? pressed : dialogs::press(*box, QStringLiteral("When I close Veilmark"));
    }});

    AppWindow window;
    // Checked before show(), so construction alone must have removed the folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
    window.show();
    window.check_for_updates();
    // Nothing waits here: the test relies on both boxes having been answered before the call
    // returned.
    EXPECT_EQ(busy_parent, &window);
    EXPECT_EQ(box_texts, (QStringList{QStringLiteral("Veilmark 2.10 is available"),
                                      QStringLiteral("Veilmark 2.10 is ready to install")}));
    // The file name comes from the version, 2.10, and not from the served path /setup.exe.
    EXPECT_EQ(window.pending_installer(), QDir(folder).filePath(QStringLiteral("VeilmarkSetup-2.10.exe")));
    EXPECT_TRUE(QFileInfo::exists(*window.pending_installer()));

    window.close();
    store.remove(QLatin1String(update_check::API_ROOT_KEY));
    store.remove(QLatin1String(update_check::THUMBPRINTS_KEY));
    update_check::detail::set_extra_ca_certificates({});
    update_check::detail::set_signature_probe({});
    update_check::clean_downloads();
}

} // namespace
} // namespace veilmark
