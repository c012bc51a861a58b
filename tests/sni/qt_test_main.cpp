#include <gtest/gtest.h>

#include <QApplication>

// One QApplication for every test of the executable. It is made only when tests run: listing
// them happens at configure time, where there is no display.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
