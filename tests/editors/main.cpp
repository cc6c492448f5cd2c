#include <gtest/gtest.h>

#include <QCoreApplication>

// Components with a notification window need the application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
