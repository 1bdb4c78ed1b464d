#pragma once

#include "quintrel_core/features/video_export/domain/optimal_lap_video_plan.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <chrono>
#include <optional>

namespace quintrel {

class AppLocalizations;

// What the explanation says of a day-optimal lap whose quickest passes were not all filmed.
struct DayOptimalExplanation {
    QList<DayOptimalVideoSubstitution> substitutions;
    std::optional<std::chrono::microseconds> lostTime; // none when unknown
    qint64 dayOptimalLapTimeMs = 0;
    // Session key to the session's start, for the time of day beside each pass.
    QHash<QString, QDateTime> sessionStartTimes;

    bool operator==(const DayOptimalExplanation &) const = default;
};

// "S3 · Lap 7", then " · " and the local time of day when the session's start is known.
QString unfilmedPassLabel(const AppLocalizations &l10n, const QHash<QString, QDateTime> &sessionStartTimes,
                          const DayOptimalVideoSubstitution &substitution);

// "desktop-day-optimal-info-dialog": the plain hint without substitutions, else the passes that
// were not on video and the unexportable day-optimal time. One OK button closes it.
class DayOptimalInfoDialog final : public QDialog {
    Q_OBJECT
public:
    DayOptimalInfoDialog(const AppLocalizations &l10n, std::optional<DayOptimalExplanation> explanation,
                         QWidget *parent = nullptr);
};

// Shows the explanation modally and completes when it closes.
QCoro::Task<> showDayOptimalInfoDialog(QWidget *parent, const AppLocalizations &l10n,
                                       std::optional<DayOptimalExplanation> explanation);

} // namespace quintrel
