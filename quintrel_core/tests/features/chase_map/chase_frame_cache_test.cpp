/*
 * Checks the cache that lets rendered map frames be used again. A request is reduced to a
 * fingerprint, which names the directory of a frame sequence and is repeated in its manifest.
 * Loading succeeds when the manifest can be read, carries the expected fingerprint and lists
 * frames whose files exist; otherwise the caller gets nothing. The tests go from the hash through
 * fingerprint and manifest text to real files in a temporary directory.
 */
#include "quintrel_core/features/chase_map/data/chase_frame_cache.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

// The common starting point from which the fingerprint tests change one input at a time. Fields
// not set here, such as vehicle type and speed unit, keep their defaults, and the changes below
// rely on those being different from kart and mph.
ChaseFrameRequest baseChaseRequest()
{
    ChaseFrameRequest request;
    request.frameTimesMs = {0, 100, 200};
    request.minimumSpeedLabel = QStringLiteral("MIN");
    request.route = GpsSampleList(
        std::vector<SessionGpsSample> {GpsSampleRecord {.elapsedMs = 0, .latitude = 47.1, .longitude = 8.2},
            GpsSampleRecord {.elapsedMs = 100, .latitude = 47.2, .longitude = 8.3}});
    request.mapWidth = 640;
    request.mapHeight = 360;
    request.labelScale = 1;
    request.styleSignature = QStringLiteral("style");
    request.imagerySourceId = QStringLiteral("esri-world-imagery");
    CornerSpeedMarker marker;
    marker.latitude = 47.15;
    marker.longitude = 8.25;
    marker.speedKph = 80;
    request.cornerMarkers = {marker};
    return request;
}

TEST(ChaseFingerprintHash, FollowsTheByteOrderOfEachKind)
{
    // Without input the digest is the 64-bit FNV offset basis in hex.
    EXPECT_EQ(ChaseFingerprintHash {}.digest(), "cbf29ce484222325");
    // FNV-1a of one zero byte, computed by hand: (basis ^ 0) * prime.
    ChaseFingerprintHash one;
    // An empty string and the integer 0 give the same digest, so the kind of a value is not
    // hashed. Inputs are kept apart by being added in a fixed order.
    one.addString(QString());
    ChaseFingerprintHash zeros;
    zeros.addInt(0);
    EXPECT_EQ(one.digest(), zeros.digest());
    // Little-endian integers: 1 starts with byte 1; big-endian doubles: 2^-1074 ends with byte 1.
    ChaseFingerprintHash intOne;
    intOne.addInt(1);
    ChaseFingerprintHash smallestDouble;
    smallestDouble.addDouble(std::numeric_limits<double>::denorm_min());
    EXPECT_NE(intOne.digest(), smallestDouble.digest());
    // 2^56 in little-endian order is seven zero bytes and then 1, the same bytes as the smallest
    // double in big-endian order. The shift needs a qint64, since 56 exceeds the width of an int.
    ChaseFingerprintHash intHighByte;
    intHighByte.addInt(qint64 {1} << 56);
    EXPECT_EQ(intHighByte.digest(), smallestDouble.digest());
}

TEST(ChaseFingerprint, IsStableAndChangesWithEveryInput)
{
    const QString base = chaseFrameRequestFingerprint(baseChaseRequest());
    EXPECT_EQ(base, chaseFrameRequestFingerprint(baseChaseRequest()));
    // 64 bits make 16 hex digits, so leading zeros must be kept.
    EXPECT_EQ(base.size(), 16);

    const std::vector<std::pair<const char *, std::function<void(ChaseFrameRequest &)>>> changes {
        {"frame time", [](auto &r) { r.frameTimesMs[1] = 101; }},
        {"route coordinate",
            [](auto &r) {
                r.route = GpsSampleList(
                    std::vector<SessionGpsSample> {GpsSampleRecord {.elapsedMs = 0, .latitude = 47.1, .longitude = 8.2},
                        GpsSampleRecord {.elapsedMs = 100, .latitude = 47.2000001, .longitude = 8.3}});
            }},
        {"missing coordinate",
            [](auto &r) {
                // The second sample has no latitude. Absence must be hashed as such, or this route
                // could share a fingerprint with one that has a real coordinate there.
                r.route = GpsSampleList(
                    std::vector<SessionGpsSample> {GpsSampleRecord {.elapsedMs = 0, .latitude = 47.1, .longitude = 8.2},
                        GpsSampleRecord {.elapsedMs = 100, .longitude = 8.3}});
            }},
        {"label text", [](auto &r) { r.minimumSpeedLabel = QStringLiteral("MIN."); }},
        {"vehicle type", [](auto &r) { r.vehicleType = VehicleType::kart; }},
        {"speed unit", [](auto &r) { r.speedUnit = SpeedUnit::mph; }},
        {"text direction", [](auto &r) { r.textDirection = OverlayTextDirection::rightToLeft; }},
        {"map size", [](auto &r) { r.mapWidth = 640.25; }},
        {"label scale", [](auto &r) { r.labelScale = 1.01; }},
        {"imagery source", [](auto &r) { r.imagerySourceId = QStringLiteral("mapbox-satellite"); }},
        {"empty marker label", [](auto &r) { r.cornerMarkers[0].label = QString(); }},
        {"marker gear", [](auto &r) { r.cornerMarkers[0].gear = 3; }},
    };
    // The set starts with the base and keeps earlier results, so a change must differ from the
    // base and from the other changes as well. A fresh request per round keeps the changes from
    // adding up.
    std::set<QString> seen {base};
    for (const auto &[name, change] : changes) {
        auto request = baseChaseRequest();
        change(request);
        EXPECT_TRUE(seen.insert(chaseFrameRequestFingerprint(request)).second) << name;
    }
}

TEST(ChaseFrameManifest, RoundTripsAndRefusesAnythingButItsOwnFrames)
{
    const QString dir = QStringLiteral("/cache/session/abc");
    const std::vector<SessionVideoMapboxChaseFrame> frames {
        {0, dir + "/chase_000000.png"}, {100, dir + "/chase_000001.png"}};
    const QString text = encodeChaseFrameManifest("abc", frames);
    // The manifest holds bare file names, and decoding joins them to the directory it is given.
    // Comparing the exact text fixes the key order and number format of manifests on disk.
    EXPECT_EQ(text,
        R"({"version":1,"fingerprint":"abc","frames":[{"telemetryMs":0,"file":"chase_000000.png"},)"
        R"({"telemetryMs":100,"file":"chase_000001.png"}]})");
    EXPECT_EQ(decodeChaseFrameManifest(text, "abc", dir), frames);

    // One bad entry refuses the whole manifest, since a sequence with a gap is of no use. File
    // names must have the form of a frame name: a path, "..", or even manifest.json is refused. In
    // the backslash case, the two backslashes are the JSON escape for one.
    const struct {
        const char *name;
        const char *text;
    } refused[] = {
        {"other fingerprint",
            R"({"version":1,"fingerprint":"abd","frames":[{"telemetryMs":0,"file":"chase_000000.png"}]})"},
        {"version 2", R"({"version":2,"fingerprint":"abc","frames":[{"telemetryMs":0,"file":"chase_000000.png"}]})"},
        {"no frames", R"({"version":1,"fingerprint":"abc","frames":[]})"},
        {"slash", R"({"version":1,"fingerprint":"abc","frames":[{"telemetryMs":0,"file":"x/chase_000000.png"}]})"},
        {"backslash",
            R"({"version":1,"fingerprint":"abc","frames":[{"telemetryMs":0,"file":"..\\chase_000000.png"}]})"},
        {"parent", R"({"version":1,"fingerprint":"abc","frames":[{"telemetryMs":0,"file":".."}]})"},
        {"empty file", R"({"version":1,"fingerprint":"abc","frames":[{"telemetryMs":0,"file":""}]})"},
        {"other name", R"({"version":1,"fingerprint":"abc","frames":[{"telemetryMs":0,"file":"manifest.json"}]})"},
        {"real ms", R"({"version":1,"fingerprint":"abc","frames":[{"telemetryMs":0.5,"file":"chase_000000.png"}]})"},
        {"one bad entry",
            R"({"version":1,"fingerprint":"abc","frames":[{"telemetryMs":0,"file":"chase_000000.png"},7]})"},
        {"not json", R"({"version":1,)"},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(decodeChaseFrameManifest(QString::fromUtf8(c.text), "abc", dir)) << c.name;
}

TEST(ChaseFrameManifest, ASequenceIsReusedOnlyWhileAllItsFilesExist)
{
    QTemporaryDir root;
    const QString dir = chaseFrameSequenceDirectory(root.path(), "f00d");
    ASSERT_TRUE(QDir().mkpath(dir));
    std::vector<SessionVideoMapboxChaseFrame> frames;
    // The files stay empty because their existence is enough. With 70 frames, the one removed
    // later, index 66, is found missing only if the check goes on well past the start of the list.
    for (int i = 0; i < 70; ++i) {
        frames.push_back({i * 100, dir + "/" + chaseFrameFileName(i)});
        QFile file(frames.back().path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Frame files without a manifest do not count as a sequence.
    EXPECT_FALSE(testing::runTask(loadCachedChaseFrames(dir, "f00d")));
    writeChaseFrameManifest(dir, "f00d", frames);
    EXPECT_EQ(testing::runTask(loadCachedChaseFrames(dir, "f00d")), frames);
    // The directory is the right one, but the manifest names another fingerprint.
    EXPECT_FALSE(testing::runTask(loadCachedChaseFrames(dir, "beef")));
    ASSERT_TRUE(QFile::remove(frames[66].path));
    EXPECT_FALSE(testing::runTask(loadCachedChaseFrames(dir, "f00d")));

    // A manifest that is there but cannot be read is logged as a failed probe.
    const QString unreadable = chaseFrameSequenceDirectory(root.path(), "cafe");
    // Creates a directory called manifest.json, so the path exists but cannot be read as a file.
    // That separates a failed probe from a plain cache miss.
    ASSERT_TRUE(QDir().mkpath(unreadable + "/manifest.json"));
    // The scope has to be in place before the load, so that it records what the load logs.
    testing::LoggingTestScope logging;
    EXPECT_FALSE(testing::runTask(loadCachedChaseFrames(unreadable, "cafe")));
    const auto entries = logging.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const DiagnosticLogEntry &entry) {
        return entry.message == u"chase frame cache probe failed; re-rendering";
    }));
}

} // namespace
} // namespace quintrel
