#pragma once

#include "quintrel_core/features/updater/domain/appcast_item.h"

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace quintrel {

// What the update feed reports, on the UI loop.
class UpdateFrameworkListener {
public:
    virtual ~UpdateFrameworkListener() = default;
    virtual void onCheckingForUpdate(std::optional<int> itemCount) = 0;
    virtual void onUpdateAvailable(const AppcastItem &item) = 0;
    virtual void onUpdateNotAvailable(const QString &message) = 0;
    virtual void onUpdateDownloaded(const AppcastItem &item) = 0;
    virtual void onUpdaterError(const std::optional<QString> &message) = 0;
    virtual void onBeforeQuitForUpdate(const AppcastItem &item) = 0;
};

// The feed checker the updater drives: one per process.
class UpdateFrameworkBackend {
public:
    virtual ~UpdateFrameworkBackend() = default;
    virtual void addListener(UpdateFrameworkListener *listener) = 0;
    virtual QCoro::Task<> setScheduledCheckInterval(qint64 seconds) = 0;
    virtual QCoro::Task<> setFeedUrl(QString url) = 0;
    // Starts a check; its outcome arrives through the listeners.
    virtual QCoro::Task<> checkForUpdates(bool inBackground) = 0;
};

} // namespace quintrel
