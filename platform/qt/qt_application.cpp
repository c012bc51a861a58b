/*
 * Controls when the Qt event loop ends.
 */
#include "platform/qt/qt_application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace tobrel {

void QtApplication::becomeAccessory() {
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void QtApplication::terminate() {
    // Waits in the event queue, so a quit requested before exec() still takes effect.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

}  // namespace tobrel
