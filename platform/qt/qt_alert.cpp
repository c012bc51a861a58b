#include "platform/qt/qt_alert.h"

#include <cassert>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QString>

#include "platform/qt/qt_main_thread.h"

namespace tobrel {

void QtAlert::showWarning(const std::string& headline, const std::string& detail) {
    assert(onQtMainThread());
    if (open_) {
        return;
    }
    open_ = true;
    struct Closed {
        bool& open;
        ~Closed() { open = false; }
    } closed{open_};
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tobrel"),
                    QString::fromStdString(headline), QMessageBox::Ok);
    // Error texts can hold '<' or '&'; auto-detection would take those for markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QString::fromStdString(detail));
    // The informative label does not follow the box's format; it has its own, left on auto.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    // Qt's own "OK" comes untranslated unless its Russian catalogue happens to be installed.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    box.exec();
}

}  // namespace tobrel
