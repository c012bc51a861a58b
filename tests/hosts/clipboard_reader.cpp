// What another program would paste: the X clipboard and the primary selection, read as an X
// client, as one line of JSON. For the host scripts' check of the item's middle click.
//
// Usage: tobrel_clipboard_reader   (with DISPLAY set)

#include <cstdio>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QJsonObject read{
        {QStringLiteral("clipboard"), clipboard->text(QClipboard::Clipboard)},
        {QStringLiteral("selection"),
         clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : QString()},
    };
    std::printf("%s\n", QJsonDocument(read).toJson(QJsonDocument::Compact).constData());
    return 0;
}
