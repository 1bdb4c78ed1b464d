#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include "quintrel_core/features/session_import/domain/import_channel_source_ref.h"

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class AppLocalizations;
enum class RecordedLapChannel;
enum class DeltaReferenceKind;
enum class SessionLapType;
struct SessionLapSummary;
enum class OverlayMetric;
struct SessionVideoLayoutWidget;
enum class VideoOverlayLayoutOrientation;
struct ImportWarning;
enum class ImportChannelTarget;
struct ImportBindableChannel;
struct ImportChannelInventory;
class ImportChannelMapping;
struct AppLocale;
struct GpsSpeedMovedNotice;
struct SessionVideoSegment;
struct SessionVideoClockError;
struct SessionVideoClockErrorMagnitude;
enum class CameraClockBrand;
struct CameraClockNotice;
struct SessionVideoBatchState;
struct AudioImportMatch;
enum class BefriendOutcome;
enum class DayOptimalUnavailableReason;

// Words for domain values, in the catalogue's language.

// A value from a file or the cloud inside a joined text keeps its own direction (first strong
// isolate), so right-to-left rows stay readable.
QString firstStrongIsolated(const QString &value);
// Parts joined into one row (venue, date, lap time, counts), each isolated so none reorders another.
QString joinedIsolated(const QStringList &parts, const QString &separator);
// The catalogue language's list separator: "، " in Arabic, "、" in Japanese and Chinese, ", "
// otherwise.
QString localeListSeparator(const AppLocalizations &l10n);
// Names from files or the cloud listed in one text with that separator, each isolated.
QString joinedNameList(const QStringList &names, const AppLocalizations &l10n);
// "dry", "wet" and "mixed" in any case and spacing get their label; other texts stay as stored.
QString localizedWeatherConditionLabel(const QString &weather, const AppLocalizations &l10n);
// The car of a log imported without one is stored as "Imported"; older imports stored the word
// in the importing user's language. Either reads in the reader's language; other names stay.
QString sessionCarDisplayName(const QString &carName, const AppLocalizations &l10n);
// Whether the name is that stand-in, in any catalogue's words.
bool isSessionImportStandInCarName(const QString &carName);
// A corner name from the track data: the generic English "Turn 7" reads as the catalogue's
// corner number, so do the generic parts of a combined "Turn 6 / Turn 11"; a proper name
// ("Eau Rouge") stays as the data gives it.
QString trackCornerDisplayName(const QString &name, const AppLocalizations &l10n);

namespace RecordedLapChannelLabel {
QString localizedLabel(RecordedLapChannel channel, const AppLocalizations &l10n);
}
namespace DeltaReferenceKindLocalizations {
QString overlayLabel(DeltaReferenceKind kind, const AppLocalizations &l10n);
}
// One entry per reference kind, in the enumeration's order, keyed by the kind's name.
std::vector<std::pair<QString, QString>> deltaLabelsByReferenceKind(const AppLocalizations &l10n);
namespace SessionLapTypeLocalizations {
QString localizedLabel(SessionLapType type, const AppLocalizations &l10n);
}
namespace SessionLapSummaryLocalizations {
QString localizedLabel(const SessionLapSummary &lap, const AppLocalizations &l10n);
}
// Why a day has no optimal lap, in a sentence.
QString dayOptimalUnavailableReasonLabel(DayOptimalUnavailableReason reason, const AppLocalizations &l10n);

// The label of a lap-analysis trace id; none for ids the catalogue does not name.
std::optional<QString> canonicalTraceChannelLabel(const AppLocalizations &l10n, const QString &traceId);
QString overlayChannelLabel(const QString &channelId, const AppLocalizations &l10n);
QString overlayMetricLabel(OverlayMetric metric, const AppLocalizations &l10n);
QString overlayWidgetLabel(const SessionVideoLayoutWidget &widget, const AppLocalizations &l10n);
QString videoOverlayOrientationLabel(VideoOverlayLayoutOrientation orientation, const AppLocalizations &l10n);
// Names of the built-in layouts; none for other ids, whose stored name is shown instead.
std::optional<QString> builtInVideoLayoutName(const AppLocalizations &l10n, const std::optional<QString> &layoutId);
std::optional<QString> builtInVideoLayoutSubtitle(const AppLocalizations &l10n, const std::optional<QString> &layoutId);

QString importChannelTargetLabel(ImportChannelTarget target, const AppLocalizations &l10n);
// Canonical sources by their target's label, extra channels by their id; none without a source.
std::optional<QString> importChannelSourceLabel(const std::optional<ImportChannelSourceRef> &source,
                                                const AppLocalizations &l10n);
// The line under a target in the mapping dialog: what feeds it, or that nothing does.
QString importChannelSourceSummary(ImportChannelTarget target, const ImportChannelInventory &inventory,
                                   const ImportChannelMapping &mapping, const AppLocalizations &l10n);
// Column, unit, value range (in the screen locale's number format) and reading count.
QString importChannelDetail(const ImportBindableChannel &channel, const AppLocalizations &l10n,
                            const AppLocale &screenLocale);
QString importWarningText(const ImportWarning &warning, const AppLocalizations &l10n);
QString gpsSpeedTimingNoticeLabel(const GpsSpeedMovedNotice &notice, const AppLocalizations &l10n);

// Clips, cameras, clocks, audio and community.

QString cameraSourceLabel(const QString &cameraSourceId, const AppLocalizations &l10n);
QString cameraTileKindLabel(const QString &cameraSourceId, const AppLocalizations &l10n);
// The name of a recording (clip group) among the session's clips; empty when it is not there.
QString sessionVideoClipName(const QList<SessionVideoSegment> &clips, const QString &clipGroupId,
                             const AppLocalizations &l10n, const QStringList &clipOrder);
// The second line under a recording; none for a phone recording without file names.
std::optional<QString> sessionVideoClipDetail(const SessionVideoSegment &clip, const AppLocalizations &l10n,
                                              const QList<SessionVideoSegment> &clips);

struct CameraClockAdvice {
    QString problem;
    QString fix;

    bool operator==(const CameraClockAdvice &) const = default;
};
CameraClockAdvice cameraClockAdvice(const SessionVideoClockError &error, CameraClockBrand brand,
                                    const AppLocalizations &l10n);
CameraClockAdvice cameraClockNoticeMessage(const CameraClockNotice &notice, const AppLocalizations &l10n);
// What stands between the two advice sentences: nothing in Japanese and Chinese, else a space.
QString cameraClockSentenceSeparator(const AppLocalizations &l10n);
QString sessionVideoClockErrorAmount(const SessionVideoClockErrorMagnitude &magnitude, const AppLocalizations &l10n);

QString localizedVideoBatchSelection(const SessionVideoBatchState &batch, const AppLocalizations &l10n);
QString localizedAudioImportCoverage(const AudioImportMatch &match, const AppLocalizations &l10n);
QString localizedAudioImportMatchLabel(const AudioImportMatch &match, const AppLocalizations &l10n);

// How long ago a feed event was; calendar days are counted in the given zone.
QString activityFeedRelativeTime(const QDateTime &eventTime, const AppLocalizations &l10n, const QDateTime &now,
                                 const QTimeZone &zone = QTimeZone::systemTimeZone());
// The message after befriending from a leaderboard; none while the request is still busy.
std::optional<QString> befriendOutcomeMessage(const AppLocalizations &l10n, BefriendOutcome outcome,
                                              const QString &friendName);

} // namespace quintrel
