#include "platform/qt/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tobrel {

void QtClipboard::copy(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return;
    }
    const QString copied = QString::fromStdString(text);
    clipboard->setText(copied, QClipboard::Clipboard);
    if (clipboard->supportsSelection()) {
        clipboard->setText(copied, QClipboard::Selection);
    }
}

}  // namespace tobrel
