#pragma once

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QString>

namespace quintrel {

// Number and date texts in a locale's own patterns (locale names such as "de" or "pt_BR").

// The decimal pattern with exactly this many decimals.
QString formatLocaleDecimal(double value, int decimals, const QString &localeName);
// Percents of a share from 0 to 1, with the locale's sign and spacing; whole unless more
// fraction digits are allowed.
QString formatLocalePercent(double share, const QString &localeName, int maxFractionDigits = 0);
// A calendar date through a skeleton such as "yMMMd". Formatters are made once per locale
// and skeleton and kept for the run.
QString formatLocaleDateSkeleton(QDate date, const QString &skeleton, const QString &localeName);
// The date and time fields as they read (no zone conversion) through a skeleton such as "Hm".
QString formatLocaleWallClockSkeleton(const QDateTime &wallClock, const QString &skeleton, const QString &localeName);
// A byte count in B, KB, MB, GB or TB (1024 each), one decimal below 10 above B: "1.5 GB".
QString formatStorageBytes(qint64 bytes, const QString &localeName);
// The clock time of a session's start reading in local time, "HH:mm".
QString formatSessionHistoryTime(const QDateTime &startReading);

} // namespace quintrel
