#include <gtest/gtest.h>

#include <QCoreApplication>

#include "sample/register.h"

// The recorder's device messages are posted: they need the application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    sample::RegisterClasses();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
