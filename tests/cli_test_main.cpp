// gtest main for the command-line program's tests: a QCoreApplication, as
// the program has; nothing here may need widgets or a display.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrel-cli"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
