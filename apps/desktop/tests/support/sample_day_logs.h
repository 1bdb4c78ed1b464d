#pragma once

// A track day of several sessions at one venue made from one real AiM log: each session starts
// an hour after the one before, its clock runs a little fast and slow in turn (so each session
// wins some sectors and loses others) and its positions are moved by a few centimetres (so the
// import takes it for a log of its own).

#include "quintrel_core/tests/support/test_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <cmath>
#include <numbers>

namespace quintrel::testing {

// The session's clock: the first session's as recorded, the others warped by up to a quarter
// of a second over a period a little longer than a lap.
inline double warpedSeconds(double seconds, int session)
{
    if (session == 0)
        return seconds;
    constexpr double kAmplitude = 0.25;
    constexpr double kPeriod = 61.0;
    const double phase = session * 2.1;
    return seconds + kAmplitude * (std::sin(2 * std::numbers::pi * seconds / kPeriod + phase) - std::sin(phase));
}

// Writes the sessions' logs into the folder and returns their paths; empty when the log cannot be
// read. The log is a path below the samples' logs folder.
inline QStringList writeSampleDayLogs(const QString &log, const QString &folder, int sessions)
{
    QFile source(QString::fromUtf8(samplesDir()) + QStringLiteral("/logs/") + log);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(source.readAll()).split(u'\n');
    QStringList paths;
    for (int session = 0; session < sessions; ++session) {
        QStringList out;
        out.reserve(lines.size());
        int latitudeColumn = -1;
        for (const QString &line : lines) {
            QStringList cells = line.split(u',');
            if (cells.first() == QLatin1String("Time") && !cells.contains(QStringLiteral("GPS Latitude"))) {
                // The header's start time ("3:42 PM"): ten o'clock and every hour after.
                cells[1] = QStringLiteral("%1:00 %2").arg((10 + session - 1) % 12 + 1).arg(10 + session < 12 ? "AM" : "PM");
            } else if (cells.first() == QLatin1String("Time")) {
                latitudeColumn = int(cells.indexOf(QStringLiteral("GPS Latitude")));
            } else if (cells.first() == QLatin1String("Beacon Markers")) {
                for (int i = 1; i < cells.size(); ++i)
                    if (bool ok = false; !cells[i].isEmpty() && (cells[i].toDouble(&ok), ok))
                        cells[i] = QString::number(warpedSeconds(cells[i].toDouble(), session), 'f', 3);
            } else if (latitudeColumn > 0 && cells.size() > latitudeColumn) {
                bool ok = false;
                const double seconds = cells[0].toDouble(&ok);
                if (ok) {
                    cells[0] = QString::number(warpedSeconds(seconds, session), 'f', 3);
                    cells[latitudeColumn] = QString::number(cells[latitudeColumn].toDouble() + session * 2e-6, 'f', 8);
                }
            }
            out.append(cells.join(u','));
        }
        const QString path = QDir(folder).filePath(QStringLiteral("session %1.csv").arg(session + 1));
        QFile target(path);
        if (!target.open(QIODevice::WriteOnly) || target.write(out.join(u'\n').toUtf8()) < 0)
            return {};
        paths.append(path);
    }
    return paths;
}

} // namespace quintrel::testing
