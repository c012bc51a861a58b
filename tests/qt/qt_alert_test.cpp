#include "platform/qt/qt_alert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <thread>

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

// In builds with assertions an adapter stops at a call off the application's thread.
TEST(QtAlertDeathTest, ACallOffTheMainThreadStopsTheProgram) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QtAlert alert;
    EXPECT_DEATH(std::thread([&] { alert.showWarning("a", "b"); }).join(), "onQtMainThread");
#endif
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

// The box's modal loop delivers whatever else is queued, such as more clicks on a switch that
// fails again; none of them may open a box inside the open one.
TEST(QtAlertTest, AWarningWhileOneIsOpenIsNotShown) {
    QtAlert alert;
    int boxesSeen = 0;
    int nestedReturned = 0;
    bool nestedSawOneBox = true;
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        ++boxesSeen;
        for (int i = 0; i < 100; ++i) {
            alert.showWarning("again", "again");
            ++nestedReturned;
        }
        nestedSawOneBox = QApplication::topLevelWidgets().count(box) == 1 &&
                          QApplication::activeModalWidget() == box;
        poll->deleteLater();
        box->buttons().value(0)->click();
    });
    poll->start(10);

    alert.showWarning("first", "first");

    EXPECT_EQ(boxesSeen, 1);
    EXPECT_EQ(nestedReturned, 100) << "a warning while one is open must return at once";
    EXPECT_TRUE(nestedSawOneBox);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Once closed, the next failure is shown again.
    SeenBox seen;
    answerTheAlert(seen);
    alert.showWarning("second", "detail");
    EXPECT_TRUE(seen.found);
    EXPECT_EQ(seen.text, "second");
}

}  // namespace
}  // namespace tobrel
