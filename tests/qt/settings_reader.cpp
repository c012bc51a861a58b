// Reads one key through a fresh QtSettingsStore in a process of its own, as the program's next
// run would, with no cache shared with the writer. Prints "absent", or "text " and the value's
// bytes in hex.
#include <QCoreApplication>
#include <cstdio>

#include "platform/qt/qt_settings_store.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return 2;
    }
    std::optional<std::string> value = tobrel::QtSettingsStore().string(argv[1]);
    if (!value) {
        std::printf("absent");
        return 0;
    }
    std::printf("text ");
    for (unsigned char byte : *value) {
        std::printf("%02x", byte);
    }
    return 0;
}
