// The test programs give every test an empty settings store: whichever of these two runs second
// (in order or shuffled) finds nothing of what the first stored.
#include <QSettings>
#include <gtest/gtest.h>

namespace veilmark {
namespace {

void starts_empty_and_leaves_a_key()
{
    QSettings store;
    EXPECT_EQ(store.allKeys(), QStringList());
    store.setValue(QStringLiteral("detection/skip"), true);
    store.sync();
}

TEST(SettingsIsolation, OneTestStartsEmptyAndLeavesAKey) { starts_empty_and_leaves_a_key(); }
TEST(SettingsIsolation, AnotherStartsEmptyAndLeavesAKey) { starts_empty_and_leaves_a_key(); }

} // namespace
} // namespace veilmark
