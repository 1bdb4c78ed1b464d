#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(SessionVideoExportJobMetadata, WritesEveryKeyInOrderAndNullsForMissingValues)
{
    SessionVideoExportJobMetadata metadata;
    metadata.sessionId = QStringLiteral("s1");
    metadata.sessionTrackName = QStringLiteral("Zandvoort");
    const Json map = metadata.toPlatformMap();
    EXPECT_EQ(map.dump(), R"({"sessionId":"s1","sessionTrackName":"Zandvoort","sessionStartedAtMillis":null,)"
                          R"("targetType":"wholeVideo","lapNumber":null})");

    metadata.sessionStartedAt = QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC);
    metadata.lapNumber = 4;
    metadata.targetType = SessionVideoExportTargetType::optimalLap;
    metadata.sourceAssignmentKey = QStringLiteral("cam:a");
    EXPECT_EQ(metadata.toPlatformMap().dump(),
              R"({"sessionId":"s1","sessionTrackName":"Zandvoort","sessionStartedAtMillis":-1,)"
              R"("targetType":"optimalLap","lapNumber":4,"sourceAssignmentKey":"cam:a"})");
    EXPECT_EQ(SessionVideoExportJobMetadata::fromPlatformMap(metadata.toPlatformMap()), metadata);
}

TEST(SessionVideoExportJobMetadata, ReadsLeniently)
{
    const struct {
        const char *json;
        SessionVideoExportTargetType target;
        std::optional<int> lap;
        std::optional<qint64> startMs;
        const char *sessionId;
    } cases[] = {
        {R"({"targetType":"optimalLap"})", SessionVideoExportTargetType::optimalLap, std::nullopt, std::nullopt, ""},
        {R"({"targetType":"session","sessionId":"x"})", SessionVideoExportTargetType::wholeVideo, std::nullopt,
         std::nullopt, "x"},
        {R"({"targetType":"lap","lapNumber":3.0})", SessionVideoExportTargetType::lap, 3, std::nullopt, ""},
        {R"({"lapNumber":-2.7,"sessionStartedAtMillis":1700000000123.9})", SessionVideoExportTargetType::wholeVideo, -2,
         1700000000123, ""},
        {R"({"sessionId":null,"lapNumber":null,"sessionStartedAtMillis":null})",
         SessionVideoExportTargetType::wholeVideo, std::nullopt, std::nullopt, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const auto metadata = SessionVideoExportJobMetadata::fromPlatformMap(Json::parse(c.json));
        EXPECT_EQ(metadata.targetType, c.target);
        EXPECT_EQ(metadata.lapNumber, c.lap);
        EXPECT_EQ(metadata.sessionId, QString::fromUtf8(c.sessionId));
        ASSERT_EQ(metadata.sessionStartedAt.has_value(), c.startMs.has_value());
        if (c.startMs) {
            EXPECT_EQ(metadata.sessionStartedAt->toMSecsSinceEpoch(), *c.startMs);
            EXPECT_EQ(metadata.sessionStartedAt->timeSpec(), Qt::UTC);
        }
    }
}

TEST(SessionVideoExportJobMetadata, WrongKindsAndImpossibleStartsFailTheRead)
{
    for (const char *json : {R"({"sessionId":5})", R"({"sessionTrackName":[]})", R"({"targetType":1})",
                             R"({"sourceAssignmentKey":true})", R"({"lapNumber":"3"})",
                             R"({"sessionStartedAtMillis":"0"})", R"({"sessionStartedAtMillis":1e300})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(SessionVideoExportJobMetadata::fromPlatformMap(Json::parse(json)), SessionVideoExportMetadataError);
    }
}

TEST(SessionVideoExportJobText, MapsTheTenTextsInOrder)
{
    const SessionVideoExportJobText text{"t", "s", "q", "r", "p", "c", "f", "x", "a", "z"};
    EXPECT_EQ(text.toPlatformMap().dump(),
              R"({"title":"t","subtitle":"s","queuedSubtitle":"q","renderingSubtitle":"r",)"
              R"("savingToPhotosSubtitle":"p","completedSubtitle":"c","failedSubtitle":"f",)"
              R"("cancelledSubtitle":"x","cancelActionLabel":"a","pausedSubtitle":"z"})");
}

} // namespace
} // namespace quintrel
