#include <QApplication>
#include <QSettings>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/terminate_now.h"
#include "support/test_env.h"

namespace {

// Every test starts from an empty settings store, whatever the tests before it in the same
// process stored (a window closed with "Skip face detection" on, a language picked...).
class CleanSettings : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override
    {
        QSettings store;
        store.clear();
        store.sync();
    }
};

} // namespace

int main(int argc, char** argv)
{
    veilmark::test::init_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veilmark"));
    QApplication::setApplicationName(QStringLiteral("Veilmark"));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CleanSettings);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    // The program ends this way too: background work that a page leaves detached (an engine
    // probe still loading its runtime, say) must not meet torn-down statics.
    veilmark::platform::terminate_now(result);
}
