// GoogleTest entry for the adapter tests that need a display and a session bus; CTest runs it
// inside tests/support/run-in-session.sh.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
