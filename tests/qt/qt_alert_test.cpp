#include "platform/qt/qt_alert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace tobrel {
namespace {

struct SeenBox {
    bool found = false;
    QString title, text, informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QMessageBox::StandardButtons standardButtons;
    Qt::TextFormat textFormat = Qt::AutoText;
    QStringList labelTexts;  // what the labels actually show, for the markup check
    bool visibleAndModal = false;
};

// Waits for the modal box, notes what it shows and presses its one button.
void answerTheAlert(SeenBox& seen) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        poll->deleteLater();
        seen.found = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.icon = box->icon();
        seen.standardButtons = box->standardButtons();
        seen.textFormat = box->textFormat();
        seen.visibleAndModal = box->isVisible() && box->isModal();
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons << button->text();
        }
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->textFormat() == Qt::PlainText) {
                seen.labelTexts << label->text();
            }
        }
        box->buttons().value(0)->click();
    });
    poll->start(10);
}

TEST(QtAlertTest, ShowsAModalWarningUntilItIsClosed) {
    SeenBox seen;
    answerTheAlert(seen);
    const std::string headline = "Не удалось изменить автозапуск";
    const std::string detail =
        "Не удалось записать файл /a&b/<x>.desktop: Отказано в доступе "
        "🏳️";

    QtAlert().showWarning(headline, detail);

    ASSERT_TRUE(seen.found) << "showWarning returned before the box was shown";
    EXPECT_TRUE(seen.visibleAndModal);
    EXPECT_EQ(seen.title, "Tobrel");
    EXPECT_EQ(seen.text.toStdString(), headline);
    EXPECT_EQ(seen.informativeText.toStdString(), detail);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.standardButtons, QMessageBox::Ok);
    EXPECT_EQ(seen.buttons, QStringList{"ОК"});
    EXPECT_EQ(seen.textFormat, Qt::PlainText);
    // Both texts reach the screen as written, "<x>" and "&" included.
    EXPECT_TRUE(seen.labelTexts.contains(QString::fromStdString(headline)))
        << seen.labelTexts.join("|").toStdString();
    EXPECT_TRUE(seen.labelTexts.contains(QString::fromStdString(detail)))
        << seen.labelTexts.join("|").toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace tobrel
