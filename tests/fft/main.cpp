#include <gtest/gtest.h>

#include <QCoreApplication>

// The recorder's device messages are posted: they need the application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
