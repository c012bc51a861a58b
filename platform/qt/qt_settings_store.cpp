#include "platform/qt/qt_settings_store.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <cstdio>

#include "platform/xdg/xdg_dirs.h"

namespace tobrel {

QtSettingsStore::QtSettingsStore(const std::string& filePath)
    : settings_(
          std::make_unique<QSettings>(QString::fromStdString(filePath), QSettings::IniFormat)) {
    // Fail rather than fall back to rewriting the file in place, which a crash could truncate.
    settings_->setAtomicSyncRequired(true);
}

QtSettingsStore::~QtSettingsStore() = default;

std::string QtSettingsStore::defaultFilePath() {
    return xdgConfigHome() + "/tobrel/tobrel.conf";
}

std::optional<std::string> QtSettingsStore::string(const std::string& key) const {
    QVariant value = settings_->value(QString::fromStdString(key));
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString().toStdString();
        // How set() keeps bytes that are not UTF-8.
        case QMetaType::QByteArray:
            return value.toByteArray().toStdString();
        default:
            return std::nullopt;
    }
}

void QtSettingsStore::set(const std::string& key, const std::string& value) {
    setAll({{key, value}});
}

void QtSettingsStore::setAll(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        QString text = QString::fromStdString(value);
        // QString holds only well-formed UTF-8; anything else is stored as raw bytes so that it
        // still comes back unchanged.
        if (text.toStdString() == value) {
            settings_->setValue(QString::fromStdString(key), text);
        } else {
            settings_->setValue(QString::fromStdString(key), QByteArray::fromStdString(value));
        }
    }
    // One sync, so the new file holds all of the values or the old file stays.
    settings_->sync();
    if (settings_->status() != QSettings::NoError && !reportedWriteFailure_) {
        reportedWriteFailure_ = true;
        std::fprintf(stderr,
                     "tobrel: не удалось записать настройки в %s; они сохранятся только до "
                     "выхода из программы\n",
                     settings_->fileName().toLocal8Bit().constData());
    }
}

}  // namespace tobrel
