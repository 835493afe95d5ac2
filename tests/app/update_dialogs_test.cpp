/*
 * Drives the update dialogs from start to finish against a local HTTPS server. A test routes a
 * feed answer and perhaps an installer, fills in a Script, and calls run(), which installs the
 * script while check_for_updates goes through its dialogs. Script::run receives each of them,
 * waits for progress dialogs to close, presses a named button on message boxes and records what it
 * saw. The outcome is read from these records, from the window and from pending_, which receives
 * the path of an installer that is ready. Feed address, known thumbprint, probe and download
 * folder are shared state that the fixture prepares and clears around each test.
 */
#include "app/update_dialogs.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <future>
#include <gtest/gtest.h>

#include "app/local_https_server.h"
#include "support/box_answers.h"
#include "support/shots.h"
#include "support/test_env.h"
#include "ui/dialog_seam.h"
#include "ui/toast.h"

namespace veilmark {
namespace {

using Server = test::LocalHttpsServer;

// A main window whose close can be refused, as the unsaved-work question does.
class FakeMainWindow : public QWidget
{
public:
    // Default member initializers run before this body, so the button already exists.
    FakeMainWindow() { button->move(20, 20); }
    bool refuse_close = false;
    QPushButton* button = new QPushButton(QStringLiteral("Find faces"), this);

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Close events arrive accepted, so doing nothing here lets the window close and hide.
        if (refuse_close) event->ignore();
    }
};

using Box = test::ShownBox;

// Answers the dialogs of one check: progress dialogs are left to close by themselves (or
// handed to `on_progress`), message boxes are recorded and answered with `answer` by button text.
class Script
{
public:
    // Called for each progress dialog while it is still up, before the wait for its closing.
    std::function<void(QProgressDialog&)> on_progress;
    std::function<QString(const Box&)> answer = [](const Box&) { return QStringLiteral("OK"); };
    // Called before the button is pressed, while the box can still be inspected or captured as an
    // image.
    std::function<void(QMessageBox&)> on_box;
    // After a run these pointers are only counted. The label texts are copied separately because
    // the dialogs may be gone by then.
    std::vector<QProgressDialog*> progress_seen;
    std::vector<QString> progress_labels;
    std::vector<Box> boxes;

    dialogs::DialogScript script()
    {
        // The callback holds a pointer to this Script, which therefore has to outlive the guard
        // that installs it.
        return {.dialog = [this](QDialog& d) { return run(d); }};
    }

private:
    int run(QDialog& d)
    {
        if (auto* progress = qobject_cast<QProgressDialog*>(&d)) {
            progress_seen.push_back(progress);
            progress_labels.push_back(progress->labelText());
            if (on_progress) on_progress(*progress);
            // qWaitFor keeps processing events, without which results and clicks couldn't reach
            // the dialog and it would never close. After 20 s the wait gives up and the test
            // fails.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !progress->isVisible(); }, 20000));
            return progress->result();
        }
        auto* box = qobject_cast<QMessageBox*>(&d);
        EXPECT_NE(box, nullptr);
        // EXPECT_NE doesn't stop the function, and ASSERT can't be used in one that returns a
        // value, so the null case needs its own return.
        if (box == nullptr) return QDialog::Rejected;
        // Recorded before the answer, because pressing a button closes the box.
        const Box seen = test::shown_box(*box);
        boxes.push_back(seen);
        if (on_box) on_box(*box);
        return dialogs::press(*box, answer(seen));
    }
};

class UpdateDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        update_check::detail::set_extra_ca_certificates(test::test_certificates().ca());
        QSettings store(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        store.setValue(QLatin1String(update_check::API_ROOT_KEY), server_.root());
        store.setValue(QLatin1String(update_check::THUMBPRINTS_KEY), QStringLiteral("ABCD"));
        window_.resize(720, 480);
        window_.show();
        // The default download folder lies in the system's temporary directory and is shared by
        // all these tests. A file left by an earlier run would falsify the checks for existing
        // installers.
        update_check::clean_downloads();
    }
    void TearDown() override
    {
        QSettings store(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        store.remove(QLatin1String(update_check::API_ROOT_KEY));
        store.remove(QLatin1String(update_check::THUMBPRINTS_KEY));
        update_check::detail::set_extra_ca_certificates({});
        // Some probes capture a test's local variables by reference and must not outlive it.
        update_check::detail::set_signature_probe({});
        update_check::clean_downloads();
    }

    void offer(const char* version, const char* date = nullptr)
    {
        // The object is left open so that the date can be added, and the brace follows below:
        // "2.10" without a date gives {"version": "2.10", "download_path": "/files/setup.exe"}.
        // The installer's own route is left to the tests that download.
        QByteArray body = QByteArray(R"({"version": ")") + version + R"(", "download_path": "/files/setup.exe")";
        if (date) body += QByteArray(R"(, "build_date": ")") + date + '"';
        server_.route("/api/release/latest", {200, body + "}"});
    }
    void accept_signatures()
    {
        // The thumbprint is the one SetUp stores as known, so the answer is accepted without any
        // names.
        update_check::detail::set_signature_probe([](const QString&) { return std::string("status=Valid\nthumbprint=ABCD\n"); });
    }
    void run(Script& script, QWidget* parent = nullptr)
    {
        // The script is in force only until this function returns, which covers the whole flow.
        dialogs::ScopedDialogScript guard(script.script());
        update_dialogs::check_for_updates(host(), parent);
    }
    update_dialogs::Host host() { return {&window_, &pending_}; }
    static QString installer_path()
    {
        // The name comes from the offered version, not from the served setup.exe, so tests that
        // use this path must offer 2.10.
        return QDir(update_check::download_dir()).filePath(QStringLiteral("VeilmarkSetup-2.10.exe"));
    }
    static auto answer_with(QString text)
    {
        // Captured by value, since the returned callback is used after this function has ended.
        return [text](const Box&) { return text; };
    }
    // Presses "Download and install" on the offer and `then` on the box after it.
    static auto download_then(QString then)
    {
        return [then](const Box& b) {
            return b.buttons.contains(QStringLiteral("Download and install")) ? QStringLiteral("Download and install") : then;
        };
    }

    Server server_{test::test_certificates().good};
    FakeMainWindow window_;
    std::optional<QString> pending_;
};

TEST_F(UpdateDialogs, CurrentVersionGetsTheUpToDateBox)
{
    // The extra zero part doesn't make this newer than the running 2.9.1. The box names the
    // running version, not the feed's spelling.
    offer("2.9.1.0");
    Script script;
    script.on_progress = [&](QProgressDialog& busy) {
        EXPECT_EQ(busy.windowTitle(), QStringLiteral("Check for updates"));
        EXPECT_EQ(busy.parentWidget(), &window_);
        EXPECT_EQ(busy.windowModality(), Qt::WindowModal);
        // A maximum of zero is how QProgressDialog shows a busy bar without a percentage.
        EXPECT_EQ(busy.maximum(), 0);
    };
    run(script);
    ASSERT_EQ(script.progress_labels, std::vector<QString>{QStringLiteral("Checking for updates…")});
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].title, QStringLiteral("Check for updates"));
    EXPECT_EQ(script.boxes[0].text, QStringLiteral("Veilmark 2.9.1 is the newest version."));
    EXPECT_EQ(pending_, std::nullopt);
}

TEST_F(UpdateDialogs, FailuresAreOneSentenceInAWarning)
{
    // The first two rows are CheckErrors and are shown word for word. The third is an unexpected
    // exception, whose text is wrapped in a sentence of its own.
    const struct
    {
        Server::Response feed;
        const char* text;
    } cases[] = {
        {{404, "gone"}, "The website answered with an error (404)."},
        {{200, "<html>"}, "The website's answer couldn't be read."},
        {{200, "[1, 2]"}, "The check failed (the release feed answered with JSON that is not an object)."},
    };
    for (const auto& c : cases) {
        server_.route("/api/release/latest", c.feed);
        Script script;
        run(script);
        ASSERT_EQ(script.boxes.size(), 1u) << c.text;
        EXPECT_EQ(script.boxes[0].title, QStringLiteral("Check for updates"));
        EXPECT_EQ(script.boxes[0].text, QString::fromUtf8(c.text));
    }
}

TEST_F(UpdateDialogs, CancelledCheckShowsNothingEvenWhenItsAnswerComesLate)
{
    offer("2.10");
    // The announced length is that of the body, so the answer is complete although the connection
    // stays open. This replaces the route that offer() has just set.
    Server::Response slow{200, R"({"version": "2.10", "download_path": "/a"})", Server::BODY_SIZE,
                          Server::End::Stall};
    server_.route("/api/release/latest", slow);
    Script script;
    script.on_progress = [](QProgressDialog& busy) {
        // Cancel is the one push button a QProgressDialog has.
        QTest::mouseClick(busy.findChild<QPushButton*>(), Qt::LeftButton);
    };
    run(script);
    EXPECT_TRUE(script.boxes.empty());
    // The answer was complete on the wire; give its late report the chance to arrive.
    QTest::qWait(300);
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UpdateDialogs, OfferCanBeDeclined)
{
    offer("2.10", "2026-01-02");
    Script script;
    script.answer = answer_with(QStringLiteral("Not now"));
    QDialog about(&window_);
    about.show();
    script.on_box = [](QMessageBox& box) { test::save_shot(&box, QStringLiteral("update_offer")); };
    run(script, &about);
    ASSERT_EQ(script.boxes.size(), 1u);
    const Box& b = script.boxes[0];
    EXPECT_EQ(b.title, QStringLiteral("Check for updates"));
    EXPECT_EQ(b.text, QStringLiteral("Veilmark 2.10 is available"));
    // Only the beginning is compared, so text may follow the question.
    EXPECT_TRUE(b.informative.startsWith(QStringLiteral(
        "Veilmark 2.10 (released 2026-01-02) is available - you have 2.9.1. Download and install it now?")));
    EXPECT_EQ(b.buttons, (QStringList{QStringLiteral("Download and install"), QStringLiteral("Not now")}));
    EXPECT_EQ(b.default_button, QStringLiteral("Download and install"));
    EXPECT_EQ(script.progress_seen.size(), 1u);
    EXPECT_EQ(server_.requests().size(), 1u); // no download
}

TEST_F(UpdateDialogs, InstallNowClosesTheAboutDialogAndTheWindow)
{
    offer("2.10");
    server_.route("/files/setup.exe", {200, QByteArray(600000, 'i')});
    accept_signatures();
    Script script;
    script.answer = download_then(QStringLiteral("Install now"));
    QDialog about(&window_);
    about.show();
    run(script, &about);
    ASSERT_EQ(script.progress_labels,
              (std::vector<QString>{QStringLiteral("Checking for updates…"), QStringLiteral("Downloading Veilmark 2.10…")}));
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[1].text, QStringLiteral("Veilmark 2.10 is ready to install"));
    EXPECT_EQ(script.boxes[1].buttons, (QStringList{QStringLiteral("Install now"), QStringLiteral("When I close Veilmark")}));
    EXPECT_EQ(script.boxes[1].default_button, QStringLiteral("Install now"));
    // "Install now" leaves the path in pending_ and closes the About dialog and the window, the
    // same path that is kept when the user wants to wait.
    EXPECT_EQ(pending_, installer_path());
    EXPECT_TRUE(QFileInfo::exists(installer_path()));
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
    EXPECT_FALSE(window_.isVisible());
}

TEST_F(UpdateDialogs, RefusedCloseKeepsTheInstallerPendingAndSaysSo)
{
    offer("2.10");
    server_.route("/files/setup.exe", {200, QByteArray(1000, 'i')});
    accept_signatures();
    window_.refuse_close = true;
    Script script;
    script.answer = download_then(QStringLiteral("Install now"));
    run(script);
    // Refusing the close doesn't discard the choice: the path stays pending for a later close, and
    // the toast tells the user so.
    EXPECT_EQ(pending_, installer_path());
    EXPECT_TRUE(window_.isVisible());
    const auto toasts = window_.findChildren<Toast*>();
    ASSERT_EQ(toasts.size(), 1);
    const auto labels = toasts[0]->findChildren<QLabel*>();
    QStringList texts;
    // The toast's title and message may sit in separate labels, so all texts are joined before
    // searching.
    for (const QLabel* l : labels) texts << l->text();
    EXPECT_TRUE(texts.join(QLatin1Char('\n')).contains(QStringLiteral("Update ready"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.join(QLatin1Char('\n')).contains(QStringLiteral("It will install when you close Veilmark.")));
    test::save_shot(&window_, QStringLiteral("update_ready_toast"));
}

TEST_F(UpdateDialogs, RefusedInstallerIsDeletedAndExplained)
{
    // No checker answer is faked: this system cannot check signatures, so it refuses.
    offer("2.10");
    server_.route("/files/setup.exe", {200, QByteArray(1000, 'i')});
    Script script;
    script.answer = download_then(QStringLiteral("OK"));
    script.on_box = [](QMessageBox& box) {
        // The hook also runs for the offer, which is no warning, so the icon picks out the second
        // box.
        if (box.icon() == QMessageBox::Warning) test::save_shot(&box, QStringLiteral("update_refused"));
    };
    run(script);
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[1].title, QStringLiteral("Check for updates"));
    EXPECT_EQ(script.boxes[1].text,
              QStringLiteral("The update wasn't installed: the signature couldn't be checked (this system has no "
                             "code-signature check)."));
    EXPECT_FALSE(QFileInfo::exists(installer_path()));
    EXPECT_EQ(pending_, std::nullopt);
}

TEST_F(UpdateDialogs, CancelDuringTheTransferShowsNothing)
{
    offer("2.10");
    // 40,000 of 100,000 announced bytes arrive and then nothing more, which holds the bar at 40
    // percent.
    server_.route("/files/setup.exe", {200, QByteArray(40000, 'i'), 100000, Server::End::Stall});
    Script script;
    script.answer = download_then(QStringLiteral("OK"));
    script.on_progress = [](QProgressDialog& d) {
        // The hook is called for the feed check's dialog first, and that one must be left to
        // finish.
        if (!d.labelText().startsWith(QLatin1String("Downloading"))) return;
        // Waiting for exactly 40 makes sure that Cancel hits a transfer that is under way.
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.value() == 40; }, 10000));
        test::save_shot(&d, QStringLiteral("update_download"));
        QTest::mouseClick(d.findChild<QPushButton*>(), Qt::LeftButton);
    };
    run(script);
    EXPECT_EQ(script.boxes.size(), 1u); // the offer only
    EXPECT_EQ(pending_, std::nullopt);
    EXPECT_TRUE(QDir(update_check::download_dir()).entryList(QDir::Files).isEmpty());
}

TEST_F(UpdateDialogs, CancelAfterTheLastChunkStillWins)
{
    // No announced size: the bar is busy and the dialog stays up into the signature check,
    // where Cancel is pressed.
    offer("2.10");
    server_.route("/files/setup.exe", {200, QByteArray(1000, 'i'), Server::NO_LENGTH});
    QProgressDialog* download_dialog = nullptr;
    std::promise<void> pressed;
    update_check::detail::set_signature_probe([&](const QString&) {
        // The probe has to run outside the window's thread: it blocks until the queued call has
        // been carried out there. On the same thread the wait would never end.
        QMetaObject::invokeMethod(
            &window_,
            [&] {
                EXPECT_EQ(download_dialog->maximum(), 0);
                QTest::mouseClick(download_dialog->findChild<QPushButton*>(), Qt::LeftButton);
                pressed.set_value();
            },
            Qt::QueuedConnection);
        pressed.get_future().wait();
        // The answer itself is valid, so the missing second box and the deleted file can only be
        // due to Cancel.
        return std::string("status=Valid\nthumbprint=ABCD\n");
    });
    Script script;
    script.answer = download_then(QStringLiteral("OK"));
    // Runs for both progress dialogs. The later call overwrites the pointer, so the probe finds
    // the download's dialog.
    script.on_progress = [&](QProgressDialog& d) { download_dialog = &d; };
    run(script);
    EXPECT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(pending_, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(installer_path()));
}

TEST_F(UpdateDialogs, WindowTakesNoInputWhileTheCheckRunsWithoutADialog)
{
    // A known size closes the dialog at 100 %; the signature check then runs with none on screen.
    offer("2.10");
    server_.route("/files/setup.exe", {200, QByteArray(300000, 'i')});
    bool visible_after_close = false;
    QSignalSpy clicks(window_.button, &QPushButton::clicked);
    std::promise<void> looked;
    update_check::detail::set_signature_probe([&](const QString&) {
        QMetaObject::invokeMethod(
            &window_,
            [&] {
                // Click and close are both tried while the probe is still waiting, the moment when
                // no dialog shields the window.
                QTest::mouseClick(window_.button, Qt::LeftButton);
                window_.close();
                // Read before the probe goes on, because the later steps of the flow could change
                // the window.
                visible_after_close = window_.isVisible();
                looked.set_value();
            },
            Qt::QueuedConnection);
        looked.get_future().wait();
        return std::string("status=Valid\nthumbprint=ABCD\n");
    });
    Script script;
    script.answer = download_then(QStringLiteral("When I close Veilmark"));
    run(script);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(visible_after_close);
    // The same click counts once the flow is over, so the block on input has been lifted again.
    QTest::mouseClick(window_.button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[1].text, QStringLiteral("Veilmark 2.10 is ready to install"));
    EXPECT_EQ(pending_, installer_path());
    EXPECT_TRUE(window_.isVisible());
    // No toast here: the user chose to install on closing, so there is no refused close to
    // explain.
    EXPECT_TRUE(window_.findChildren<Toast*>().isEmpty());
}

TEST_F(UpdateDialogs, DownloadFailureIsShownOverTheDialogThatStartedTheCheck)
{
    offer("2.10");
    server_.route("/files/setup.exe", {404, "no"});
    Script script;
    script.answer = download_then(QStringLiteral("OK"));
    QWidget* warning_parent = nullptr;
    // Runs for the offer too; the last call is the warning's, so its parent is what remains.
    script.on_box = [&](QMessageBox& box) { warning_parent = box.parentWidget(); };
    QDialog about(&window_);
    about.show();
    run(script, &about);
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[1].text, QStringLiteral("The download failed (404)."));
    EXPECT_EQ(warning_parent, &about);
    // The failure leaves the About dialog open, unlike a confirmed installation.
    EXPECT_TRUE(about.isVisible());
}

} // namespace
} // namespace veilmark
