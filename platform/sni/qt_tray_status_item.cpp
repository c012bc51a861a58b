#include "platform/sni/qt_tray_status_item.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/icon/title_icon.h"
#include "platform/qt/qt_main_thread.h"

namespace tobrel {

namespace {

// Until the first title comes: the white flag, "no measurement".
StatusTitle noTitleYet() {
    return StatusTitle{"\U0001F3F3",
                       {TitleIndicator::Kind::placeholder, "\u00B7\u00B7\u00B7", " "}};
}

// The title at whatever size the tray's slot has. XEmbed trays size the slot themselves (Budgie
// and IceWM 24 px, Fluxbox about 18, trayer its height), Qt paints the icon into it, and a QIcon
// of fixed pixmaps would hand it the next larger one shrunk: this engine draws the slot's own
// size in device pixels, from the kept pictures where it is one of theirs.
class TitleIconEngine final : public QIconEngine {
  public:
    TitleIconEngine(TitleIconCache& cache, TitlePresentation title)
        : cache_(cache), title_(std::move(title)) {}

    QIconEngine* clone() const override { return new TitleIconEngine(cache_, title_); }
    QString key() const override { return QStringLiteral("tobrel-title"); }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::max(1, std::min(size.width(), size.height()));
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : titleIconSizes) {
            sizes.append(QSize(size, size));
        }
        return sizes;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        const int side = std::max(1, qRound(std::min(size.width(), size.height()) * scale));
        for (const auto& [drawnSide, drawn] : drawn_) {
            if (drawnSide == side && !drawn.isNull()) {
                return drawn;
            }
        }
        QPixmap pixmap = QPixmap::fromImage(cache_.image(title_, side));
        pixmap.setDevicePixelRatio(scale);
        drawn_[next_] = {side, pixmap};
        next_ = (next_ + 1) % drawn_.size();
        return pixmap;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const int side = std::min(rect.width(), rect.height());
        if (side < 1) {
            return;
        }
        const QPixmap pixmap =
            scaledPixmap(QSize(side, side), mode, state, painter->device()->devicePixelRatio());
        painter->drawPixmap(QRect(rect.x() + (rect.width() - side) / 2,
                                  rect.y() + (rect.height() - side) / 2, side, side),
                            pixmap);
    }

  private:
    TitleIconCache& cache_;
    TitlePresentation title_;
    std::array<std::pair<int, QPixmap>, 2> drawn_;  // the slot's size, and one more
    std::size_t next_ = 0;
};

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

// A tray that starts (a panel restarted) says so with a MANAGER message on the root window, and
// Qt asks it at once to dock the icon. Budgie's tray, still setting itself up, at times drops
// that request, and the icon would not come back until the next restart. So the icon asks once
// more a moment later; a tray that took the first request gets the icon made again in place.
class QtTrayStatusItem::TrayRestartWatch final : public QAbstractNativeEventFilter {
  public:
    TrayRestartWatch(xcb_connection_t* connection, std::function<void()> started)
        : manager_(atomNamed(connection, "MANAGER")),
          tray_(atomNamed(connection, "_NET_SYSTEM_TRAY_S0")),
          started_(std::move(started)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || manager_ == XCB_ATOM_NONE) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* client = static_cast<const xcb_client_message_event_t*>(message);
            if (client->type == manager_ && client->format == 32 &&
                client->data.data32[1] == tray_) {
                started_();
            }
        }
        return false;  // Qt docks the icon as before
    }

  private:
    xcb_atom_t manager_;
    xcb_atom_t tray_;
    std::function<void()> started_;
};

QtTrayStatusItem::QtTrayStatusItem(TitleIconCache& icons, QObject* parent)
    : QObject(parent), icons_(icons) {
    dockAgain_.setSingleShot(true);
    dockAgain_.setInterval(2000);
    connect(&dockAgain_, &QTimer::timeout, this, [this] {
        if (tray_.isVisible()) {
            tray_.hide();
            tray_.show();
        }
    });
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        restartWatch_ =
            std::make_unique<TrayRestartWatch>(x11->connection(), [this] { dockAgain_.start(); });
        qGuiApp->installNativeEventFilter(restartWatch_.get());
    }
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
    if (restartWatch_) {
        qGuiApp->removeNativeEventFilter(restartWatch_.get());
    }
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
    tray_.setIcon(QIcon(new TitleIconEngine(icons_, title)));
    fullTitle_ = title.fullTitle;
    updateToolTip();
}

// An XEmbed tray knows no request for attention: the icon carries the sign.
void QtTrayStatusItem::setAttention(const std::string& reason) {
    assert(onQtMainThread());
    attention_ = !reason.empty();
    if (title_.attention != attention_ && !tray_.icon().isNull()) {
        title_.attention = attention_;
        tray_.setIcon(QIcon(new TitleIconEngine(icons_, title_)));
    }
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
