/*
 * Builds whole log files as strings, each format describing the same synthetic drive. A pure
 * function turns a row number into position, speed and engine values, and the generators convert
 * those to the units and layout of their format, adding a fixed UTC start time. They share one
 * adjustable row count, read when a generator is called, so it has to be set beforehand. Nothing
 * is random, so the same count gives the same text each run.
 */
#pragma once

// Generated one-hour 25 Hz logs of the text formats the import reads, on a loop near a known
// circuit, shared by the reader and import benchmarks.

#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <cmath>

namespace quintrel::bench_logs {

// Not const, because the reader benchmark changes it to reach a wanted length or file size. Being
// inline, it is one variable for the whole program.
inline int kRows = 25 * 3600;

// ms counts from kStart, speed is in km/h, and the angles are in degrees; generators convert from
// these units.
struct Row {
    qint64 ms;
    double lat, lon, speedKph, heading, altitude;
    int rpm;
    double throttle;
    int coolant;
};

// Depends on i alone. Row 0 is latitude 50.4372, longitude 5.9774, 120 km/h and 5000 rpm. The
// sines keep speed within 60 to 180, rpm within 2500 to 7500 and throttle within 0 to 100.
inline Row rowAt(int i)
{
    const double t = i / 25.0;
    Row r;
    // 40 ms is one step at 25 Hz and has to agree with the division by 25.0 above.
    r.ms = qint64(i) * 40;
    r.lat = 50.4372 + 0.004 * std::sin(t / 30);
    r.lon = 5.9714 + 0.006 * std::cos(t / 30);
    r.speedKph = 120 + 60 * std::sin(t / 7);
    // Turns 3 degrees a second and wraps to 0 after 120 seconds, at row 3000. It is not derived
    // from the position.
    r.heading = std::fmod(t * 3, 360);
    r.altitude = 420 + 10 * std::sin(t / 50);
    r.rpm = int(5000 + 2500 * std::sin(t / 5));
    r.throttle = 50 + 50 * std::sin(t / 3);
    r.coolant = 85 + i % 7;
    return r;
}

// The VBO and AiM headers repeat this date and time as literal text, so a change here has to be
// made there too.
inline const QDateTime kStart = QDateTime(QDate(2026, 5, 17), QTime(13, 4, 5), Qt::UTC);

inline QString gpx()
{
    QString out = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\"><trk><name>Bench</name><trkseg>\n";
    for (int i = 0; i < kRows; ++i) {
        const Row r = rowAt(i);
        out += QString("<trkpt lat=\"%1\" lon=\"%2\"><ele>%3</ele><time>%4</time><speed>%5</speed>"
                       "<course>%6</course><sat>12</sat><hdop>0.8</hdop></trkpt>\n")
                   .arg(r.lat, 0, 'f', 7)
                   .arg(r.lon, 0, 'f', 7)
                   .arg(r.altitude, 0, 'f', 1)
                   .arg(kStart.addMSecs(r.ms).toString(Qt::ISODateWithMs))
                   .arg(r.speedKph / 3.6, 0, 'f', 3)
                   .arg(r.heading, 0, 'f', 2);
    }
    return out + "</trkseg></trk></gpx>\n";
}

inline QString checksummed(const QString &body)
{
    // The checksum is the XOR of the characters between $ and *, as two upper-case hex digits. For
    // the body AB, 0x41 ^ 0x42 is 3, giving $AB*03.
    int sum = 0;
    for (QChar c : body)
        sum ^= c.unicode();
    return "$" + body + "*" + QString("%1").arg(sum, 2, 16, QLatin1Char('0')).toUpper() + "\r\n";
}

// Writes whole degrees padded to width, then minutes: 50.4372 with width 2 gives 5026.2320, and
// 5.9774 with width 3 gives 00558.6440. The sign is dropped, so the caller must add the hemisphere
// letter.
inline QString nmeaCoordinate(double degrees, int width)
{
    const double a = std::abs(degrees);
    const int d = int(a);
    return QString("%1%2").arg(d, width, 10, QLatin1Char('0')).arg((a - d) * 60, 7, 'f', 4, QLatin1Char('0'));
}

inline QString nmea()
{
    QString out;
    for (int i = 0; i < kRows; ++i) {
        const Row r = rowAt(i);
        const QDateTime t = kStart.addMSecs(r.ms);
        const QString time = t.toString("HHmmss.zzz");
        // N and E can be fixed because the loop stays at positive latitudes and longitudes.
        const QString lat = nmeaCoordinate(r.lat, 2) + ",N";
        const QString lon = nmeaCoordinate(r.lon, 3) + ",E";
        out += checksummed(QString("GPRMC,%1,A,%2,%3,%4,%5,%6,,,A")
                               .arg(time, lat, lon)
                               .arg(r.speedKph / quintrel::kKphPerKnot, 0, 'f', 3)
                               .arg(r.heading, 0, 'f', 2)
                               .arg(t.toString("ddMMyy")));
        out += checksummed(QString("GPGGA,%1,%2,%3,1,12,0.8,%4,M,47.0,M,,").arg(time, lat, lon).arg(r.altitude, 0, 'f', 1));
    }
    return out;
}

// Names, units and sources take one row each, and their 16 columns must stay in the order
// raceChronoCsvRow writes. It is separate from the rows so that a large file can be written in
// blocks.
inline QString raceChronoCsvHead()
{
    return "This file is created using RaceChrono v9.1.3\nFormat,3\nSession title,Bench\nTrack name,Bench\n\n"
           "timestamp,fragment_id,lap_number,elapsed_time,latitude,longitude,speed,bearing,altitude,"
           "device_update_rate,lateral_acc,longitudinal_acc,rpm,throttle_pos,coolant_temp,engine_oil_temp\n"
           "unix time,,,s,deg,deg,m/s,deg,m,Hz,G,G,rpm,%,.C,.C\n"
           ",,,,100: gps,100: gps,100: gps,100: gps,100: gps,100: gps,calc,calc,200: obd,200: obd,200: obd,200: obd\n";
}

inline QString raceChronoCsvRow(int i)
{
    const double t0 = kStart.toMSecsSinceEpoch() / 1000.0;
    const Row r = rowAt(i);
    return QString("%1,0,%2,%3,%4,%5,%6,%7,%8,25.0,0.%9,0.1,%10,%11,%12,%13\n")
        .arg(t0 + r.ms / 1000.0, 0, 'f', 2)
        .arg(1 + i / 2250)
        .arg(r.ms / 1000.0, 0, 'f', 2)
        .arg(r.lat, 0, 'f', 7)
        .arg(r.lon, 0, 'f', 7)
        .arg(r.speedKph / 3.6, 0, 'f', 3)
        .arg(r.heading, 0, 'f', 2)
        .arg(r.altitude, 0, 'f', 1)
        .arg(i % 10)
        .arg(r.rpm)
        .arg(r.throttle, 0, 'f', 1)
        .arg(r.coolant)
        .arg(r.coolant + 10);
}

inline QString raceChronoCsv()
{
    QString out = raceChronoCsvHead();
    for (int i = 0; i < kRows; ++i)
        out += raceChronoCsvRow(i);
    return out;
}

inline QString vbo()
{
    QString out = "File created on 17/05/2026 at 13:04:05\n\n[header]\nsatellites\ntime\nlatitude\nlongitude\n"
                  "velocity kmh\nheading\nheight\nrpm\nthrottle\ncoolant\n\n[comments]\nVBOX bench\n\n"
                  "[column names]\nsats time lat long velocity heading height rpm throttle coolant\n\n[data]\n";
    for (int i = 0; i < kRows; ++i) {
        const Row r = rowAt(i);
        const QDateTime t = kStart.addMSecs(r.ms);
        out += QString("012 %1.%2 %3 %4 %5 %6 %7 %8 %9 %10\n")
                   .arg(t.toString("HHmmss"))
                   .arg(t.time().msec() / 10, 2, 10, QLatin1Char('0'))
                   .arg(QString::asprintf("%+012.5f", r.lat * 60))
                   .arg(QString::asprintf("%+012.5f", -r.lon * 60))
                   .arg(r.speedKph, 0, 'f', 3)
                   .arg(r.heading, 0, 'f', 2)
                   .arg(r.altitude, 0, 'f', 2)
                   .arg(r.rpm)
                   .arg(r.throttle, 0, 'f', 1)
                   .arg(r.coolant);
    }
    return out;
}

// A TrackAddict (RaceRender-style) log with its comment header and a vehicle column.
inline QString trackAddictCsv()
{
    QString out = "# RaceRender Data: TrackAddict 4.3.5 on Android 9\n"
                  "\"Time\",\"UTC Time\",\"Lap\",\"GPS_Update\",\"Latitude\",\"Longitude\",\"Altitude (m)\","
                  "\"Speed (Km/h)\",\"Heading\",\"Accuracy (m)\",\"Engine Speed (RPM) *OBD\"\n";
    const double t0 = kStart.toMSecsSinceEpoch() / 1000.0;
    for (int i = 0; i < kRows; ++i) {
        const Row r = rowAt(i);
        out += QString("%1,%2,%3,1,%4,%5,%6,%7,%8,3.0,%9\n")
                   .arg(r.ms / 1000.0, 0, 'f', 3)
                   .arg(t0 + r.ms / 1000.0, 0, 'f', 3)
                   .arg(i / 2250)
                   .arg(r.lat, 0, 'f', 7)
                   .arg(r.lon, 0, 'f', 7)
                   .arg(r.altitude, 0, 'f', 1)
                   .arg(r.speedKph, 0, 'f', 1)
                   .arg(r.heading, 0, 'f', 1)
                   .arg(r.rpm);
    }
    return out;
}

// An AiM CSV export with its metadata block, beacon markers and units row.
inline QString aimCsv()
{
    QString markers;
    // Beacons fall every 90 seconds, strictly inside the session: 90,000 rows last 3600 seconds
    // and give 39 markers, from 90 to 3510.
    for (int lap = 1; lap * 90 < kRows / 25; ++lap)
        markers += QString(",%1").arg(lap * 90.0, 0, 'f', 3);
    QString out = "Format,AiM CSV File\nVenue,Bench\nVehicle,1\nDate,\"Sunday, May 17, 2026\"\nTime,1:04 PM\n"
                  "Sample Rate,25\nDuration," + QString::number(kRows / 25) + "\nSegment,Session\nBeacon Markers" + markers
        + "\n\nTime,GPS Speed,GPS Nsat,GPS Heading,GPS Altitude,GPS Latitude,GPS Longitude,Water Temp,RPM\n"
          "s,km/h, ,deg,m,deg,deg,\u00b0C,rpm\n\n";
    for (int i = 0; i < kRows; ++i) {
        const Row r = rowAt(i);
        out += QString("%1,%2,12,%3,%4,%5,%6,%7,%8\n")
                   .arg(r.ms / 1000.0, 0, 'f', 3)
                   .arg(r.speedKph, 0, 'f', 4)
                   .arg(r.heading, 0, 'f', 3)
                   .arg(r.altitude, 0, 'f', 2)
                   .arg(r.lat, 0, 'f', 8)
                   .arg(r.lon, 0, 'f', 8)
                   .arg(r.coolant)
                   .arg(r.rpm);
    }
    return out;
}

} // namespace quintrel::bench_logs
