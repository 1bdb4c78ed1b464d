/*
 * Names a rendered frame sequence by a hash of its request, records it in a manifest beside the
 * PNG files, and later decides whether it can be reused. The request's fields are fed one after
 * another into a running 64-bit state whose hex form becomes both the folder name and the
 * fingerprint stored in the manifest. Loading runs as a worker job that reads the manifest,
 * decodes it against the expected fingerprint and then checks the frame files on disk. A mismatch
 * or a failure ends as "no frames", so the caller can render afresh.
 */
#include "quintrel_core/features/chase_map/data/chase_frame_cache.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <bit>
#include <cstring>

#include <stdexcept>

namespace quintrel {

namespace {

constexpr std::uint64_t kChaseFnvPrime = 0x100000001b3ull;
// One fixed NaN bit pattern stands for an absent coordinate. NaN has many encodings and the hash
// works on bits, so a varying one would give equal requests different fingerprints.
constexpr std::uint64_t kChaseMissingCoordinateBits = 0xFFF8000000000000ull;

double chaseMissingCoordinate() { return std::bit_cast<double>(kChaseMissingCoordinateBits); }

QString chaseErrorText(const ErrorInfo &error) { return error.typeName + QStringLiteral(": ") + error.text; }

bool isChaseFrameFileName(const QString &name)
{
    // Exactly six digits are accepted, so frame indices must stay within 0 to 999999; index
    // 1000000 would be named with seven digits and refused here.
    static const QRegularExpression pattern(QStringLiteral("^chase_[0-9]{6}\\.png$"));
    return pattern.match(name).hasMatch();
}

} // namespace

void ChaseFingerprintHash::addBytes(const unsigned char *bytes, int count)
{
    // XOR comes before the multiplication, and the product wraps modulo 2^64, which is well
    // defined for unsigned values. Swapping the two steps would change every fingerprint.
    for (int i = 0; i < count; ++i)
        m_state = (m_state ^ bytes[i]) * kChaseFnvPrime;
}

void ChaseFingerprintHash::addInt(qint64 value)
{
    // Shifting fixes the byte order whatever the host's own is: 258 goes in as 02 01 and six zero
    // bytes, -1 as eight FF bytes.
    unsigned char scratch[8];
    const auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        scratch[i] = static_cast<unsigned char>(bits >> (8 * i));
    addBytes(scratch, 8);
}

void ChaseFingerprintHash::addDouble(double value)
{
    // The highest byte goes first, so 1.0 goes in as 3F F0 and six zero bytes. Bits are hashed,
    // not values: 0.0 and -0.0 compare equal yet give different fingerprints.
    unsigned char scratch[8];
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        scratch[i] = static_cast<unsigned char>(bits >> (8 * (7 - i)));
    addBytes(scratch, 8);
}

void ChaseFingerprintHash::addString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The byte length goes in first to mark where a text ends. Without it "ab" followed by "c"
    // would hash like "a" followed by "bc".
    addInt(utf8.size());
    addBytes(reinterpret_cast<const unsigned char *>(utf8.constData()), static_cast<int>(utf8.size()));
}

QString ChaseFingerprintHash::digest() const
{
    // Each half is padded to eight digits, so the result always has 16: a state of 0x1F gives
    // "000000000000001f". With nothing added the digest is "cbf29ce484222325", the starting state.
    return QStringLiteral("%1%2")
        .arg(static_cast<quint32>(m_state >> 32), 8, 16, QLatin1Char('0'))
        .arg(static_cast<quint32>(m_state & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'));
}

QString chaseFrameRequestFingerprint(const ChaseFrameRequest &request)
{
    // The order, the type and the constants of the calls below are part of the result. Changing
    // one of them gives the same request another fingerprint, and sequences already on disk are no
    // longer found under it.
    ChaseFingerprintHash hash;
    hash.addInt(3);
    hash.addString(request.styleSignature);
    hash.addDouble(request.mapWidth);
    hash.addDouble(request.mapHeight);
    hash.addDouble(1.0);
    hash.addInt(1);
    hash.addString(request.imagerySourceId);
    hash.addString(enumName(request.vehicleType));
    hash.addString(enumName(request.speedUnit));
    hash.addString(request.minimumSpeedLabel);
    hash.addString(
        request.textDirection == OverlayTextDirection::rightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"));
    hash.addDouble(request.labelScale);
    // The count precedes the items so that the end of one list cannot be mistaken for the start of
    // the next. The route and the corner markers follow the same rule.
    hash.addInt(static_cast<qint64>(request.frameTimesMs.size()));
    for (const qint64 t : request.frameTimesMs)
        hash.addInt(t);
    hash.addInt(request.route.size());
    for (const auto &sample : request.route) {
        hash.addInt(sample.elapsedMs());
        // Samples without a position still count, with the NaN pattern in place of latitude or
        // longitude, so a gap in the route changes the fingerprint.
        hash.addDouble(sample.latitude().value_or(chaseMissingCoordinate()));
        hash.addDouble(sample.longitude().value_or(chaseMissingCoordinate()));
    }
    hash.addInt(static_cast<qint64>(request.cornerMarkers.size()));
    for (const auto &marker : request.cornerMarkers) {
        hash.addDouble(marker.latitude);
        hash.addDouble(marker.longitude);
        hash.addDouble(marker.speedKph);
        hash.addInt(marker.elapsedMs);
        hash.addDouble(marker.markerBearingDegrees);
        hash.addDouble(marker.turnSign);
        // An absent gear hashes like gear -1, so the two are not told apart.
        hash.addInt(marker.gear.value_or(-1));
        hash.addDouble(marker.brakeLatitude.value_or(chaseMissingCoordinate()));
        hash.addDouble(marker.brakeLongitude.value_or(chaseMissingCoordinate()));
        hash.addDouble(marker.brakeBearingDegrees);
        hash.addDouble(marker.powerLatitude.value_or(chaseMissingCoordinate()));
        hash.addDouble(marker.powerLongitude.value_or(chaseMissingCoordinate()));
        hash.addDouble(marker.powerBearingDegrees);
        if (marker.label) {
            // A label is optional and adds nothing when absent; the tag announces one, so its
            // length is not read as the start of the next marker.
            hash.addInt(-19521);
            hash.addString(*marker.label);
        }
    }
    return hash.digest();
}

QString chaseFrameSequenceDirectory(const QString &root, const QString &fingerprint)
{
    return root + QLatin1Char('/') + fingerprint;
}

QString chaseFrameFileName(int index) { return QStringLiteral("chase_%1.png").arg(index, 6, 10, QLatin1Char('0')); }

QString encodeChaseFrameManifest(const QString &fingerprint, const std::vector<SessionVideoMapboxChaseFrame> &frames)
{
    Json frameList = Json::array();
    for (const auto &frame : frames) {
        // Only the part after the last slash is stored: "/a/b/chase_000042.png" becomes
        // "chase_000042.png". With no slash the index is -1 and the whole path is kept.
        const qsizetype slash = frame.path.lastIndexOf(QLatin1Char('/'));
        frameList.push_back(
            Json {{"telemetryMs", frame.telemetryMs}, {"file", frame.path.mid(slash + 1).toStdString()}});
    }
    const Json manifest {{"version", 1}, {"fingerprint", fingerprint.toStdString()}, {"frames", std::move(frameList)}};
    return QString::fromStdString(manifest.dump());
}

std::optional<std::vector<SessionVideoMapboxChaseFrame>> decodeChaseFrameManifest(
    const QString &text, const QString &expectedFingerprint, const QString &sequenceDirectory)
{
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so leaves by the next test.
    const Json manifest = Json::parse(text.toStdString(), nullptr, false);
    if (!manifest.is_object())
        return std::nullopt;
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_number_integer() || version->get<qint64>() != 1)
        return std::nullopt;
    // The fingerprint is compared even though the folder is normally named after it, so a manifest
    // copied from another sequence is refused.
    const auto fingerprint = manifest.find("fingerprint");
    if (fingerprint == manifest.end() || !fingerprint->is_string()
        || QString::fromStdString(fingerprint->get<std::string>()) != expectedFingerprint)
        return std::nullopt;
    const auto frames = manifest.find("frames");
    // An empty frame list counts as no cached sequence, so a returned vector holds at least one
    // frame.
    if (frames == manifest.end() || !frames->is_array() || frames->empty())
        return std::nullopt;
    std::vector<SessionVideoMapboxChaseFrame> result;
    result.reserve(frames->size());
    for (const auto &entry : *frames) {
        // One bad entry rejects the whole manifest; skipping it would return a sequence with a
        // hole.
        if (!entry.is_object())
            return std::nullopt;
        const auto ms = entry.find("telemetryMs");
        const auto file = entry.find("file");
        if (ms == entry.end() || !ms->is_number_integer() || file == entry.end() || !file->is_string())
            return std::nullopt;
        const QString name = QString::fromStdString(file->get<std::string>());
        // Only this sequence's own frame files: no separators, no "..", nothing else.
        if (!isChaseFrameFileName(name))
            return std::nullopt;
        // The folder comes from the caller and not from the manifest, so the paths stay right when
        // the cache root has moved.
        result.push_back({ms->get<qint64>(), sequenceDirectory + QLatin1Char('/') + name});
    }
    return result;
}

void writeChaseFrameManifest(const QString &sequenceDirectory, const QString &fingerprint,
    const std::vector<SessionVideoMapboxChaseFrame> &frames)
{
    try {
        // Loading takes the manifest as the sign of a complete sequence, so the frame files should
        // be in place before this is called.
        writeFileAtomically(sequenceDirectory + QStringLiteral("/manifest.json"),
            encodeChaseFrameManifest(fingerprint, frames).toUtf8());
    } catch (const std::exception &error) {
        AppLog::of("desktop.chase_map")
            .warning(QStringLiteral("chase frame cache manifest write failed"),
                Json {{"error", chaseErrorText(ErrorInfo::of(error)).toStdString()}});
    }
}

QCoro::Task<std::optional<std::vector<SessionVideoMapboxChaseFrame>>> loadCachedChaseFrames(
    QString sequenceDirectory, QString fingerprint, std::optional<qint64> usedAtUtcMs)
{
    try {
        // The job captures copies, so the worker shares no strings with the coroutine.
        auto job = [sequenceDirectory, fingerprint,
                       usedAtUtcMs]() -> std::optional<std::vector<SessionVideoMapboxChaseFrame>> {
            QFile file(sequenceDirectory + QStringLiteral("/manifest.json"));
            if (!file.exists())
                return std::nullopt;
            // A manifest that is there but cannot be read is a failed probe, not a missing one.
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("manifest.json could not be opened: " + file.errorString().toStdString());
            auto frames = decodeChaseFrameManifest(QString::fromUtf8(file.readAll()), fingerprint, sequenceDirectory);
            if (!frames)
                return std::nullopt;
            // A single missing frame makes the whole sequence unusable. isFile() follows links,
            // hence the separate link test. The contents of the PNG files are not looked at.
            for (const auto &frame : *frames) {
                const QFileInfo info(frame.path);
                if (!info.isFile() || info.isSymLink())
                    return std::nullopt;
            }
            // Stamped only after the checks have passed, while the file is still open, as
            // setFileTime needs. ChaseFrameStore::claim measures a sequence's age by this time.
            // The result is ignored: a failed stamp still returns the frames.
            if (usedAtUtcMs)
                file.setFileTime(
                    QDateTime::fromMSecsSinceEpoch(*usedAtUtcMs, Qt::UTC), QFileDevice::FileModificationTime);
            return frames;
        };
        auto task = runOnWorker(std::move(job));
        co_return co_await task;
    } catch (const std::exception &error) {
        AppLog::of("desktop.chase_map")
            .warning(QStringLiteral("chase frame cache probe failed; re-rendering"),
                Json {{"error", chaseErrorText(ErrorInfo::of(error)).toStdString()}});
        co_return std::nullopt;
    }
}

} // namespace quintrel
