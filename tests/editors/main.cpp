#include <gtest/gtest.h>

#include <QCoreApplication>

#include "sample/register.h"

// Components with a notification window need the application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    sample::RegisterClasses();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
