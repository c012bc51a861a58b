// A StatusNotifierWatcher in a process of its own, so that the item can look at the process
// that owns the watcher. The tests copy this program under the name of a real host's program.
// Prints "ready" once it owns the name; runs until killed.

#include <cstdio>

#include <QCoreApplication>

#include "test_host.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tobrel::test::TestHost host(QStringLiteral("watcher"));
    if (!host.startWatcher()) {
        std::fputs("could not take the watcher name\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
