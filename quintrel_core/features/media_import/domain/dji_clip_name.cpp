/*
 * Accepts a file name only when it fits the timestamped pattern and its date and time exist on
 * this computer's local clock, checking the pattern first, then the ranges, then a read-back of
 * the built value.
 */
#include "quintrel_core/features/media_import/domain/dji_clip_name.h"

#include <QtCore/QRegularExpression>

namespace quintrel {

namespace {

const QRegularExpression &timestampedDjiClipName()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^DJI_(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})_(\d{4})_[A-Za-z0-9]\.(?:MP4|MOV)$)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

std::optional<DjiClipName> DjiClipName::tryParse(const QString &fileName)
{
    // DJI_20240315142530_0042_D.MP4 gives 2024-03-15 14:25:30; the 0042 and the D must be there
    // but are not kept.
    const QRegularExpressionMatch m = timestampedDjiClipName().match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.capturedView(1).toInt();
    const int month = m.capturedView(2).toInt();
    const int day = m.capturedView(3).toInt();
    const int hour = m.capturedView(4).toInt();
    const int minute = m.capturedView(5).toInt();
    const int second = m.capturedView(6).toInt();
    // These ranges still let 30 February through; the validity check and read-back below turn it
    // away.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QDateTime wallClock(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
    // Impossible dates give an invalid value; a time inside a clock change reads back moved.
    const QDate readDate = wallClock.date();
    const QTime readTime = wallClock.time();
    if (!wallClock.isValid() || readDate.year() != year || readDate.month() != month || readDate.day() != day
        || readTime.hour() != hour || readTime.minute() != minute || readTime.second() != second)
        return std::nullopt;
    return DjiClipName {wallClock};
}

} // namespace quintrel
