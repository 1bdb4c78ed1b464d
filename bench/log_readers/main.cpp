// Parse speed and peak memory of the log readers on a generated 25 Hz log per format (one hour,
// or the hours given after the format), read through the registry as an import would. Prints one
// line per format and the slowest rate last. The peak is the resident high-water mark of a child
// process that decodes and parses the file's bytes, counted with those bytes, per input byte.

#include "quintrel_core/features/session_import/data/import_file_reader.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

int kRows = 25 * 3600;

struct Row {
    qint64 ms;
    double lat, lon, speedKph, heading, altitude;
    int rpm;
    double throttle;
    int coolant;
};

Row rowAt(int i)
{
    const double t = i / 25.0;
    Row r;
    r.ms = qint64(i) * 40;
    r.lat = 50.4372 + 0.004 * std::sin(t / 30);
    r.lon = 5.9714 + 0.006 * std::cos(t / 30);
    r.speedKph = 120 + 60 * std::sin(t / 7);
    r.heading = std::fmod(t * 3, 360);
    r.altitude = 420 + 10 * std::sin(t / 50);
    r.rpm = int(5000 + 2500 * std::sin(t / 5));
    r.throttle = 50 + 50 * std::sin(t / 3);
    r.coolant = 85 + i % 7;
    return r;
}

const QDateTime kStart = QDateTime(QDate(2026, 5, 17), QTime(13, 4, 5), Qt::UTC);

QString gpx()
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

QString checksummed(const QString &body)
{
    int sum = 0;
    for (QChar c : body)
        sum ^= c.unicode();
    return "$" + body + "*" + QString("%1").arg(sum, 2, 16, QLatin1Char('0')).toUpper() + "\r\n";
}

QString nmeaCoordinate(double degrees, int width)
{
    const double a = std::abs(degrees);
    const int d = int(a);
    return QString("%1%2").arg(d, width, 10, QLatin1Char('0')).arg((a - d) * 60, 7, 'f', 4, QLatin1Char('0'));
}

QString nmea()
{
    QString out;
    for (int i = 0; i < kRows; ++i) {
        const Row r = rowAt(i);
        const QDateTime t = kStart.addMSecs(r.ms);
        const QString time = t.toString("HHmmss.zzz");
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

QString raceChronoCsv()
{
    QString out = "This file is created using RaceChrono v9.1.3\nFormat,3\nSession title,Bench\nTrack name,Bench\n\n"
                  "timestamp,fragment_id,lap_number,elapsed_time,latitude,longitude,speed,bearing,altitude,"
                  "device_update_rate,lateral_acc,longitudinal_acc,rpm,throttle_pos,coolant_temp,engine_oil_temp\n"
                  "unix time,,,s,deg,deg,m/s,deg,m,Hz,G,G,rpm,%,.C,.C\n"
                  ",,,,100: gps,100: gps,100: gps,100: gps,100: gps,100: gps,calc,calc,200: obd,200: obd,200: obd,200: obd\n";
    const double t0 = kStart.toMSecsSinceEpoch() / 1000.0;
    for (int i = 0; i < kRows; ++i) {
        const Row r = rowAt(i);
        out += QString("%1,0,%2,%3,%4,%5,%6,%7,%8,25.0,0.%9,0.1,%10,%11,%12,%13\n")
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
    return out;
}

QString vbo()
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

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
long long statusBytes(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size())) * 1024;
    }
    return -1;
}

// Parses the bytes in a child process so that each format's high-water mark is its own.
double peakBytesPerInputByte(const QString &fileName, const QString &text)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        close(channel[0]);
        QByteArray bytes = text.toUtf8();
        const double input = double(bytes.size());
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5"; // resets the high-water mark to the current resident size
        }
        const long long before = statusBytes("VmRSS");
        qsizetype samples = 0;
        {
            const quintrel::ImportCandidate candidate{{{fileName, quintrel::ImportFileReader::decodeText(bytes)}}};
            bytes = QByteArray(); // an import keeps the decoded text only
            const auto session = quintrel::SessionImportParserRegistry::standard().parseBest(candidate);
            samples = session ? session->samples.size() : 0;
        }
        const long long peak = statusBytes("VmHWM");
        const double ratio = samples > 0 && before > 0 ? (double(peak - before) + input) / input : -1;
        const ssize_t written = write(channel[1], &ratio, sizeof ratio);
        _exit(written == sizeof ratio ? 0 : 1);
    }
    close(channel[1]);
    double ratio = -1;
    if (read(channel[0], &ratio, sizeof ratio) != sizeof ratio)
        ratio = -1;
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return ratio;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace quintrel;
    const auto registry = SessionImportParserRegistry::standard();
    struct Format {
        const char *name;
        const char *fileName;
        std::function<QString()> make;
    };
    const Format formats[] = {{"gpx", "bench.gpx", gpx},
                              {"nmea", "bench.nmea", nmea},
                              {"racechrono_csv", "bench.csv", raceChronoCsv},
                              {"vbo", "bench.vbo", vbo}};
    double slowest = 1e300;
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (argc > 2)
        kRows = int(25 * 3600 * std::max(0.01, std::atof(argv[2])));
    for (const auto &format : formats) {
        if (!only.isEmpty() && only != QLatin1String(format.name))
            continue;
        const QString text = format.make();
        const double mb = double(text.toUtf8().size()) / 1e6;
        const double peak = peakBytesPerInputByte(format.fileName, text);
        const ImportCandidate candidate{{{format.fileName, text}}};
        double best = 1e300;
        qsizetype samples = 0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const auto session = registry.parseBest(candidate);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, seconds);
            samples = session ? session->samples.size() : 0;
        }
        if (samples < kRows / 2) {
            std::printf("format=%s failed: %lld samples\n", format.name, (long long)samples);
            return 1;
        }
        const double rate = mb / best;
        slowest = std::min(slowest, rate);
        std::printf("format=%s mb=%.1f parse_mb_per_s=%.1f peak_bytes_per_input_byte=%.2f\n", format.name, mb, rate,
                    peak);
    }
    std::printf("min_parse_mb_per_s=%.1f\n", slowest);
    return 0;
}
