/*
 * Offers one text for pasting through Qt's clipboard.
 */
#include "platform/qt/qt_clipboard.h"

#include <cassert>

#include <QClipboard>
#include <QGuiApplication>

#include "platform/qt/qt_main_thread.h"

namespace tobrel {

void QtClipboard::copy(const std::string& text) {
    assert(onQtMainThread());
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return;
    }
    const QString copied = QString::fromStdString(text);
    clipboard->setText(copied, QClipboard::Clipboard);
    // The primary selection, pasted with the middle button, is separate from the clipboard, so it
    // needs its own setText().
    if (clipboard->supportsSelection()) {
        clipboard->setText(copied, QClipboard::Selection);
    }
}

}  // namespace tobrel
