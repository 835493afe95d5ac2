#include <QApplication>
#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv)
{
    veilmark::test::init_environment();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veilmark"));
    QApplication::setApplicationName(QStringLiteral("Veilmark"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
