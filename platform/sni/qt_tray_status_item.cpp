#include "platform/sni/qt_tray_status_item.h"

#include <cassert>

#include <QCursor>
#include <QIcon>
#include <QPixmap>

#include "platform/icon/title_icon.h"
#include "platform/qt/qt_main_thread.h"

namespace tobrel {

namespace {

// Until the first title comes: the white flag, "no measurement".
StatusTitle noTitleYet() {
    return StatusTitle{"\U0001F3F3",
                       {TitleIndicator::Kind::placeholder, "\u00B7\u00B7\u00B7", " "}};
}

}  // namespace

QtTrayStatusItem::QtTrayStatusItem(TitleIconCache& icons, QObject* parent)
    : QObject(parent), icons_(icons) {
    tray_.setContextMenu(&menu_.menu());
    // The menu is the whole item, so the primary button opens it too.
    connect(&tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    menu_.menu().popup(QCursor::pos());
                } else if (reason == QSystemTrayIcon::MiddleClick && secondaryActivation_) {
                    secondaryActivation_();
                }
            });
}

QtTrayStatusItem::~QtTrayStatusItem() {
    tray_.hide();
    tray_.setContextMenu(nullptr);
}

void QtTrayStatusItem::show() {
    // Qt warns about a tray icon shown without a picture; a title may not have come yet.
    if (tray_.icon().isNull()) {
        setTitle(noTitleYet());
    }
    tray_.show();
}

void QtTrayStatusItem::hide() {
    menu_.menu().hide();
    tray_.hide();
}

void QtTrayStatusItem::setActionHandler(ActionHandler handler) {
    assert(onQtMainThread());
    menu_.setActionHandler(std::move(handler));
}

void QtTrayStatusItem::setTitle(const StatusTitle& shown) {
    assert(onQtMainThread());
    TitlePresentation title = presentTitle(shown, LabelHost::drawsNoLabel);
    title.attention = attention_;
    if (!tray_.icon().isNull() && title == title_) {
        return;  // a refresh with the same title leaves the tray alone
    }
    title_ = title;
    updateIcon();
    fullTitle_ = title.fullTitle;
    updateToolTip();
}

// An XEmbed tray knows no request for attention: the icon carries the sign.
void QtTrayStatusItem::setAttention(const std::string& reason) {
    assert(onQtMainThread());
    attention_ = !reason.empty();
    if (title_.attention != attention_ && !tray_.icon().isNull()) {
        title_.attention = attention_;
        updateIcon();
    }
}

void QtTrayStatusItem::updateIcon() {
    const auto rendered = icons_.icons(title_);
    QIcon icon;
    for (const QImage& image : rendered->images) {
        icon.addPixmap(QPixmap::fromImage(image));
    }
    tray_.setIcon(icon);
}

void QtTrayStatusItem::setSecondaryActivationHandler(std::function<void()> handler) {
    assert(onQtMainThread());
    secondaryActivation_ = std::move(handler);
}

void QtTrayStatusItem::setSummary(const StatusSummary& summary) {
    assert(onQtMainThread());
    lines_.clear();
    for (const std::string* line : {&summary.location, &summary.connection, &summary.warning}) {
        if (!line->empty()) {
            lines_.append(QString::fromStdString(*line));
        }
    }
    updateToolTip();
}

void QtTrayStatusItem::setMenu(const std::vector<MenuEntry>& entries) {
    assert(onQtMainThread());
    menu_.setEntries(entries);
}

void QtTrayStatusItem::updateToolTip() {
    QStringList all{fullTitle_};
    all.append(lines_);
    // Qt guesses whether a tooltip is rich text; escaped text in a pre-formatted paragraph
    // shows every character as received, "<b>" included.
    const QString tip =
        QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(all.join(u'\n').toHtmlEscaped());
    if (tray_.toolTip() != tip) {
        tray_.setToolTip(tip);
    }
}

}  // namespace tobrel
