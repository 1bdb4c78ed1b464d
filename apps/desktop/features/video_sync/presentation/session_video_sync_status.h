#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <QtGui/QColor>

#include <optional>

namespace quintrel {

class AppLocalizations;

// How a clip or audio track is synchronised, as every screen shows it.
enum class SessionVideoSyncStatus { native, autoChirp, autoGps, autoRpm, estimated, manual, unverified, unsynced };

QString sessionVideoSyncStatusText(SessionVideoSyncStatus status); // "SessionVideoSyncStatus.manual"
QString sessionVideoSyncStatusLabel(SessionVideoSyncStatus status, const AppLocalizations &l10n);
QColor sessionVideoSyncStatusColor(SessionVideoSyncStatus status);

// A separately recorded track's status from the sync source it stores.
SessionVideoSyncStatus sessionAudioSyncStatus(const std::optional<QString> &syncSource);

// "Telemetry +1.50s", "Telemetry -2s": the offset truncated to milliseconds, two decimals
// unless whole seconds.
QString formatSessionVideoSyncOffset(qint64 offsetUs, const AppLocalizations &l10n);

} // namespace quintrel
