#include "platform/qt/qt_alert.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QString>

namespace tobrel {

void QtAlert::showWarning(const std::string& headline, const std::string& detail) {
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
