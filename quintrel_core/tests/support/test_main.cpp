#include "quintrel_core/platform/openssl_thread_state.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    quintrel::leaveOpenSslThreadStateToTheThreads();
    // Screens and painters run without a display in tests.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
