// GoogleTest entry for the freedesktop adapters. Runs inside run-in-session.sh (a private
// session bus) and starts a second private bus that stands in for the system bus, before Qt
// first asks for it.

#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

pid_t startStandInSystemBus() {
    FILE* output = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!output) {
        return -1;
    }
    char address[512] = {};
    char pid[32] = {};
    const bool read = fgets(address, sizeof address, output) && fgets(pid, sizeof pid, output);
    pclose(output);
    if (!read) {
        return -1;
    }
    std::string text(address);
    text.erase(text.find_last_not_of('\n') + 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", text.c_str(), 1);
    return static_cast<pid_t>(std::atol(pid));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const pid_t systemBus = startStandInSystemBus();
    if (systemBus <= 0) {
        fprintf(stderr, "could not start the stand-in system bus\n");
        return 1;
    }
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    kill(systemBus, SIGTERM);
    return status;
}
