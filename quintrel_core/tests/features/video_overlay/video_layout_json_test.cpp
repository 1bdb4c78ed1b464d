/*
 * Exercises the JSON reader and writer for video layout documents and for libraries of them, by
 * decoding small hand-built inputs, checking the resulting fields and then encoding them again.
 * Bad input has three outcomes here: an empty optional when the frame is wrong, a
 * VideoLayoutJsonError for certain malformed numbers, or a quiet repair such as a clamp or
 * default. Widgets and presets that cannot be read are carried along raw, so the writer can give
 * them back. The helpers supply a valid frame, so a case needs to state only what it changes.
 */
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Gives the smallest frame the decoder accepts, with id "a" and name "A". The library tests rely
// on that fixed id, both to produce duplicates and to name the active layout.
Json layoutWith(const Json &widgets)
{
    return Json {
        {"schemaVersion", 1}, {"id", "a"}, {"name", "A"}, {"updatedAt", 1700000000123LL}, {"widgets", widgets}};
}

// Takes base by value, so the caller's copy is untouched. The update works on top-level keys: a
// key present in changes replaces the whole old value, and a new key is added.
Json patched(Json base, const Json &changes)
{
    base.update(changes);
    return base;
}

// Wraps one widget in a valid frame and decodes it. ASSERT_ macros need a void function, so a
// failed decode is recorded with EXPECT_TRUE and a document with id "missing" and no parsed widget
// is returned in its place.
SessionVideoLayoutDocument decodeOne(const Json &widget)
{
    const auto document = decodeVideoLayoutDocument(layoutWith(Json::array({widget})));
    EXPECT_TRUE(document);
    return document.value_or(SessionVideoLayoutDocument(QStringLiteral("missing")));
}

// Rejection here means an empty optional, not an exception. The version is compared by its integer
// part, so 1.7 passes as 1, while the text "1" is not converted. A widget list that is empty is
// fine, but one of the wrong type is not.
TEST(VideoLayoutJsonTest, DocumentsAreRejectedOnlyForTheirFrame)
{
    struct Case {
        const char *name;
        Json value;
        bool accepted;
    };
    const Json widgets = Json::array();
    const Case cases[] = {
        {"schema 1", layoutWith(widgets), true},
        {"schema 1.7 has integer part 1", patched(layoutWith(widgets), {{"schemaVersion", 1.7}}), true},
        {"schema 2 is the library's", patched(layoutWith(widgets), {{"schemaVersion", 2}}), false},
        {"schema as text", patched(layoutWith(widgets), {{"schemaVersion", "1"}}), false},
        {"empty id", patched(layoutWith(widgets), {{"id", ""}}), false},
        {"widgets not a list", patched(layoutWith(widgets), {{"widgets", Json::object()}}), false},
        {"not an object", Json::array(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeVideoLayoutDocument(c.value).has_value(), c.accepted) << c.name;
}

TEST(VideoLayoutJsonTest, PlacementsClampOrMakeTheElementUnreadable)
{
    struct Case {
        const char *name;
        Json element;
        // An engaged value means the widget must parse with this placement; nullopt means it must
        // land unchanged in preservedWidgetEntries instead.
        std::optional<OverlayWidgetPlacement> placement; // none: preserved raw
    };
    // The numbers are compared as doubles, which explains the odd spellings. The clamped width is
    // written 1.0 - 0.9 because that is slightly less than 0.1. Likewise 1.0 - 0.8 falls just
    // under 0.2, so a plain min(height, 1 - y) would shave the height of a box that ends exactly
    // on the frame, although 0.8 + 0.2 sums to 1.0. A box needs its coordinates complete or wholly
    // absent; absent ones select the formula placement.
    const Case cases[] = {
        {"width clamped to 1 - x", {{"type", "panel"}, {"x", 0.9}, {"y", 0.1}, {"width", 0.5}, {"height", 0.2}},
            OverlayBoundsPlacement {0.9, 0.1, 1.0 - 0.9, 0.2}},
        {"an edge exactly on the frame is not cut",
            {{"type", "panel"}, {"x", 0.76}, {"y", 0.8}, {"width", 0.24}, {"height", 0.2}},
            OverlayBoundsPlacement {0.76, 0.8, 0.24, 0.2}},
        {"x 1 leaves no width", {{"type", "panel"}, {"x", 1.0}, {"y", 0.1}, {"width", 0.5}, {"height", 0.2}},
            std::nullopt},
        {"negative y clamps to 0", {{"type", "panel"}, {"x", 0}, {"y", -3}, {"width", 0.5}, {"height", 0.2}},
            OverlayBoundsPlacement {0, 0, 0.5, 0.2}},
        {"only x present", {{"type", "panel"}, {"x", 0.1}}, std::nullopt},
        {"x as text", {{"type", "panel"}, {"x", "0.1"}, {"y", 0.1}, {"width", 0.5}, {"height", 0.2}}, std::nullopt},
        {"no coordinates", {{"type", "panel"}}, OverlayFormulaPlacement {}},
        {"unknown kind", {{"type", "hologram"}}, std::nullopt},
        {"kind in other case", {{"type", "Panel"}}, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto document = decodeOne(c.element);
        if (c.placement) {
            // ASSERT stops the test before the index below could run past an empty list.
            ASSERT_EQ(document.widgets.size(), 1) << c.name;
            EXPECT_EQ(document.widgets[0].placement, *c.placement) << c.name;
            EXPECT_TRUE(document.preservedWidgetEntries.isEmpty()) << c.name;
        } else {
            EXPECT_TRUE(document.widgets.isEmpty()) << c.name;
            ASSERT_EQ(document.preservedWidgetEntries.size(), 1) << c.name;
            EXPECT_EQ(document.preservedWidgetEntries[0], c.element) << c.name;
        }
    }
}

TEST(VideoLayoutJsonTest, RepeatsOfSingleKindsAreDroppedAndRawEntriesMoveBehind)
{
    // Placed first in the input so that its later position at the end of the output shows the
    // move.
    const Json unknown = {{"type", "hologram"}, {"glow", 3}};
    const Json widgets
        = Json::array({unknown, {{"type", "routeMap"}, {"zIndex", 1}}, {{"type", "routeMap"}, {"zIndex", 2}},
            {{"type", "camera"}}, {{"type", "camera"}, {"config", {{"sourceId", "phoneFront"}}}}, 42});
    const auto document = decodeVideoLayoutDocument(layoutWith(widgets));
    ASSERT_TRUE(document);
    // Six entries go in and three widgets come out: the first routeMap and both cameras. The
    // second routeMap is dropped because that kind may occur once, whereas camera may repeat. The
    // hologram is held as a raw entry, and 42 is not an object, so it is not kept at all.
    ASSERT_EQ(document->widgets.size(), 3);
    EXPECT_EQ(document->widgets[0].zIndex, 1);
    EXPECT_EQ(document->widgets[2].cameraConfig.sourceId, QStringLiteral("phoneFront"));

    const Json written = encodeVideoLayoutDocument(*document)["widgets"];
    ASSERT_EQ(written.size(), 4u); // the repeat and the number are gone
    EXPECT_EQ(written[0]["type"], "routeMap");
    EXPECT_EQ(written[3], unknown);
}

TEST(VideoLayoutJsonTest, ConfigValuesFallBackClampOrKeepTheirDefault)
{
    // The fallback widget passed to value() keeps a failed parse from indexing an empty list; the
    // comparisons then report the failure.
    const auto value = [](const Json &config) {
        return decodeOne({{"type", "metricValue"}, {"config", config}})
            .widgets.value(0, {OverlayWidgetType::panel, {}});
    };
    // Blank text counts as no channel, yet a usable id keeps its surrounding spaces: trimming
    // decides emptiness and does not alter the stored value.
    EXPECT_EQ(value({{"channelId", "   "}}).channelId, std::nullopt);
    EXPECT_EQ(value({{"channelId", " oil "}}).channelId, QStringLiteral(" oil "));
    // Names match by exact case, so "Fitted" falls back to scaled just as an unknown word would.
    EXPECT_EQ(value({{"sizing", "Fitted"}}).metricReadoutSizing, MetricReadoutSizing::scaled);
    EXPECT_EQ(value({{"sizing", "fitted"}}).metricReadoutSizing, MetricReadoutSizing::fitted);
    EXPECT_EQ(value({{"metric", "rpm"}}).metric, OverlayMetric::speed);

    const auto lapLog = [](const Json &count) {
        return decodeOne({{"type", "lapTimeLog"}, {"config", {{"visibleLapCount", count}}}})
            .widgets[0]
            .lapTimeLogConfig.visibleLapCount;
    };
    // Numbers are truncated and then held within 1 to 5, so 3.9 gives 3 and 0 gives 1. Text is not
    // a number and yields the default, which is also 5.
    EXPECT_EQ(lapLog(9), 5);
    EXPECT_EQ(lapLog(0), 1);
    EXPECT_EQ(lapLog(3.9), 3);
    EXPECT_EQ(lapLog("2"), 5);

    const auto introSeconds = [](const Json &seconds) {
        return decodeOne({{"type", "introTitle"}, {"config", {{"durationSeconds", seconds}}}})
            .widgets[0]
            .introTitleConfig.durationSeconds;
    };
    // Unlike the lap count, an unacceptable duration is not moved to the nearest limit: 20 becomes
    // the default 5, not 15.
    EXPECT_EQ(introSeconds(20), 5);
    EXPECT_EQ(introSeconds(15), 15);
    EXPECT_EQ(introSeconds(0), 5);

    const auto strip
        = decodeOne({{"type", "metricStrip"}, {"config", {{"metrics", {"speed", "gear", "speed", 7, "x"}}}}});
    // Repeats, non-text items and unknown names are skipped while the order of first appearance
    // stays. An empty list does not mean an empty strip; it brings back the default metrics.
    EXPECT_EQ(strip.widgets[0].metrics, (QList<OverlayMetric> {OverlayMetric::speed, OverlayMetric::gear}));
    const auto emptyStrip = decodeOne({{"type", "metricStrip"}, {"config", {{"metrics", Json::array()}}}});
    EXPECT_EQ(emptyStrip.widgets[0].metrics, SessionVideoLayoutWidget::defaultStripMetrics());

    // This value fits a signed 64-bit integer but is far beyond 2^53, so reading it through a
    // double would round away the final 1.
    EXPECT_EQ(
        decodeOne({{"type", "panel"}, {"zIndex", 9100000000000000001LL}}).widgets[0].zIndex, 9100000000000000001LL);
    // Truncation goes toward zero; rounding down would give -3.
    EXPECT_EQ(decodeOne({{"type", "panel"}, {"zIndex", -2.7}}).widgets[0].zIndex, -2);

    const auto background
        = decodeOne({{"type", "panel"}, {"background", {{"opacity", 3}, {"cornerRadius", 0.9}}}}).widgets[0].background;
    // Opacity 3 is cut to 1.0 and corner radius 0.9 to 0.5, and the missing visibility reads as
    // true.
    EXPECT_EQ(background, (OverlayWidgetBackground {true, 1.0, 0.5}));
}

TEST(VideoLayoutJsonTest, CameraFramingAndQuarterTurns)
{
    const auto camera = [](const Json &config) {
        return decodeOne({{"type", "camera"}, {"config", config}}).widgets[0];
    };
    // A zoom below 1 survives reading but not writing. The encoder leaves out the framing keys for
    // 0.5, so the next read returns 1.0; a round trip is therefore not lossless for such values.
    const SessionVideoLayoutWidget zoomedOut = camera({{"zoomScale", 0.5}});
    EXPECT_EQ(zoomedOut.cameraConfig.zoomScale, 0.5);
    const Json written = encodeVideoLayoutDocument(decodeOne({{"type", "camera"}, {"config", {{"zoomScale", 0.5}}}}));
    const Json &config = written["widgets"][0]["config"];
    EXPECT_FALSE(config.contains("zoomScale"));
    EXPECT_FALSE(config.contains("panX"));
    EXPECT_EQ(decodeVideoLayoutDocument(written)->widgets[0].cameraConfig.zoomScale, 1.0);

    // Zoom 12 is limited to 8. Once framing is written, panX appears as 0.0 even though the input
    // never gave it.
    const Json framed
        = encodeVideoLayoutDocument(decodeOne({{"type", "camera"}, {"config", {{"zoomScale", 12}, {"panY", 0.2}}}}));
    EXPECT_EQ(framed["widgets"][0]["config"]["zoomScale"], 8.0);
    EXPECT_EQ(framed["widgets"][0]["config"]["panX"], 0.0);

    // Null counts as absent and gives 1.0, but text or an object in a framing key throws, in
    // contrast to the other config values, which fall back quietly.
    EXPECT_EQ(camera({{"zoomScale", nullptr}}).cameraConfig.zoomScale, 1.0);
    EXPECT_THROW(decodeVideoLayoutDocument(layoutWith({{{"type", "camera"}, {"config", {{"zoomScale", "2"}}}}})),
        VideoLayoutJsonError);
    EXPECT_THROW(decodeVideoLayoutDocument(layoutWith({{{"type", "camera"}, {"config", {{"panX", Json::object()}}}}})),
        VideoLayoutJsonError);
    // Only the camera reads framing keys.
    EXPECT_NO_THROW(decodeVideoLayoutDocument(layoutWith({{{"type", "panel"}, {"config", {{"zoomScale", "2"}}}}})));

    // A camera widget ignores a turn count stored as a floating-point number, so 2.0 gives 0.
    // Integers wrap into 0 to 3, negative ones included: 7 becomes 3 and -1 becomes 3. The
    // document's own main camera field does take 2.0 as 2.
    EXPECT_EQ(camera({{"rotationQuarterTurns", 2.0}}).cameraConfig.rotationQuarterTurns, 0);
    EXPECT_EQ(camera({{"rotationQuarterTurns", 7}}).cameraConfig.rotationQuarterTurns, 3);
    EXPECT_EQ(camera({{"rotationQuarterTurns", -1}}).cameraConfig.rotationQuarterTurns, 3);
    Json turned = layoutWith(Json::array());
    turned["mainCameraRotationQuarterTurns"] = 2.0;
    EXPECT_EQ(decodeVideoLayoutDocument(turned)->mainCameraRotationQuarterTurns, 2);
}

TEST(VideoLayoutJsonTest, UpdatedAtOutOfRangeFailsTheDocument)
{
    Json document = layoutWith(Json::array());
    document["updatedAt"] = 8'640'000'000'000'000LL;
    // Milliseconds are stored as microseconds. The largest accepted value times 1000 is 8.64e18,
    // which still fits a signed 64-bit integer; one millisecond more throws.
    EXPECT_EQ(decodeVideoLayoutDocument(document)->updatedAtUs, 8'640'000'000'000'000'000LL);
    document["updatedAt"] = 8'640'000'000'000'001LL;
    EXPECT_THROW(decodeVideoLayoutDocument(document), VideoLayoutJsonError);
    document["updatedAt"] = -1e300;
    EXPECT_THROW(decodeVideoLayoutDocument(document), VideoLayoutJsonError);
    document["updatedAt"] = "soon";
    // A value of the wrong type is treated as having no time and reads as 0, so only numbers out
    // of range fail the document.
    EXPECT_EQ(decodeVideoLayoutDocument(document)->updatedAtUs, 0);
}

TEST(VideoLayoutJsonTest, ReadAndWriteKeepsEverythingInCanonicalForm)
{
    const Json stored = parseJson(std::string_view(R"({
        "schemaVersion": 1, "id": "mine", "name": "Mine", "updatedAt": 1700000000999.7,
        "orientation": "portrait", "mainCameraSourceId": "phoneRear", "mainCameraRotationQuarterTurns": 6,
        "mainCameraZoomScale": 1.5, "mainCameraPanX": 0.0, "mainCameraPanY": -0.1,
        "widgets": [
            {"type": "hologram", "x": 1},
            {"zIndex": 4, "note": "kept", "type": "trackDate", "showLabel": false,
             "config": {"align": "right", "theme": {"dark": true}, "style": "pill", "showCar": true}},
            {"type": "heartRateGraph", "x": 0.1, "y": 0.2, "width": 0.3, "height": 0.4, "visible": false,
             "background": {"visible": false, "opacity": 0.5}, "config": {"mode": "mini"}},
            {"type": "sectorStatus", "config": {"benchmark": "allTimeBest"}}
        ]})"));
    const auto document = decodeVideoLayoutDocument(stored);
    ASSERT_TRUE(document);
    // The fraction .7 is cut off in milliseconds before the multiplication by 1000, hence the
    // three trailing zeros.
    EXPECT_EQ(document->updatedAtUs, 1700000000999000LL);
    // The canonical form differs from the input in several ways: six quarter turns become 2, the
    // zero main camera pan is left out, and visible and zIndex are spelled out. Unknown keys such
    // as note and theme are kept ahead of the known ones, which is why align moves to the end of
    // its config. The hologram goes behind the parsed widgets, untouched.
    const Json expected = parseJson(std::string_view(R"({
        "schemaVersion": 1, "id": "mine", "name": "Mine", "updatedAt": 1700000000999,
        "orientation": "portrait", "mainCameraSourceId": "phoneRear", "mainCameraRotationQuarterTurns": 2,
        "mainCameraZoomScale": 1.5, "mainCameraPanY": -0.1,
        "widgets": [
            {"note": "kept", "type": "trackDate", "visible": true, "showLabel": false, "zIndex": 4,
             "config": {"theme": {"dark": true}, "style": "pill", "showCar": true, "align": "right"}},
            {"type": "heartRateGraph", "x": 0.1, "y": 0.2, "width": 0.3, "height": 0.4, "visible": false, "zIndex": 0,
             "background": {"visible": false, "opacity": 0.5}, "config": {"mode": "mini"}},
            {"type": "sectorStatus", "visible": true, "zIndex": 0},
            {"type": "hologram", "x": 1}
        ]})"));
    const Json written = encodeVideoLayoutDocument(*document);
    // Comparing dumped text makes key order and number spelling count.
    EXPECT_EQ(written.dump(), expected.dump());
    EXPECT_EQ(decodeVideoLayoutDocument(written), document);
    // Writing must be stable: a second read and write changes nothing further.
    EXPECT_EQ(encodeVideoLayoutDocument(*decodeVideoLayoutDocument(written)).dump(), written.dump());
}

TEST(VideoLayoutJsonTest, LibrariesReadBothSchemasAndKeepTheFirstOfAnId)
{
    // Both presets have id "a" and differ in name, so the surviving name tells which one was kept.
    // Schema 1 has a single active id, which fills both the landscape and the portrait choice.
    const Json schema1 = {{"schemaVersion", 1}, {"updatedAt", 5}, {"activeLayoutId", "a"},
        {"presets", {layoutWith(Json::array()), patched(layoutWith(Json::array()), {{"name", "B"}})}}};
    const auto library = decodeVideoLayoutLibrary(schema1);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->presets.size(), 1);
    EXPECT_EQ(library->presets[0].name, QStringLiteral("A"));
    EXPECT_EQ(library->landscapeLayoutId, QStringLiteral("a"));
    EXPECT_EQ(library->portraitLayoutId, QStringLiteral("a"));
    EXPECT_EQ(library->updatedAtUs, 5000);

    const Json written = encodeVideoLayoutLibrary(*library);
    EXPECT_EQ(written["schemaVersion"], 2);
    // The writer emits schema 2 but still includes activeLayoutId next to the newer keys.
    EXPECT_EQ(written["activeLayoutId"], "a");
    EXPECT_EQ(written["landscapeLayoutId"], "a");
    EXPECT_EQ(decodeVideoLayoutLibrary(written), library);

    Json schema2 = written;
    // In schema 2 an empty landscape id means no choice, and activeLayoutId is not consulted as a
    // substitute.
    schema2["landscapeLayoutId"] = "";
    schema2["activeLayoutId"] = "ignored";
    EXPECT_EQ(decodeVideoLayoutLibrary(schema2)->landscapeLayoutId, std::nullopt);
    for (const Json &rejected : {Json::array(), Json {{"schemaVersion", 3}, {"presets", Json::array()}},
             Json {{"schemaVersion", 2}, {"presets", "none"}}})
        EXPECT_FALSE(decodeVideoLayoutLibrary(rejected)) << rejected.dump();
}

TEST(VideoLayoutJsonTest, ABadPresetIsKeptRawAndTheRestOfTheLibraryReads)
{
    // Decoded alone, this preset and the next would throw, and the newer one would give an empty
    // optional. Inside a library all three are instead kept raw and reported as problems, so one
    // bad preset does not cost the user the others.
    const Json badZoom
        = patched(layoutWith({{{"type", "camera"}, {"config", {{"zoomScale", "wide"}}}}}), {{"id", "zoom"}});
    const Json badTime = patched(layoutWith(Json::array()), {{"id", "time"}, {"updatedAt", 1e20}});
    const Json newer = patched(layoutWith(Json::array()), {{"id", "newer"}, {"schemaVersion", 2}});
    const Json stored = {{"schemaVersion", 2}, {"updatedAt", 7}, {"landscapeLayoutId", "zoom"},
        {"portraitLayoutId", nullptr}, {"presets", {badZoom, layoutWith(Json::array()), badTime, newer, "junk"}}};
    QList<VideoLayoutPresetReadProblem> problems;
    const auto library = decodeVideoLayoutLibrary(stored, &problems);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->presets.size(), 1);
    EXPECT_EQ(library->presets[0].id, QStringLiteral("a"));
    // Raw presets keep their stored order. The string "junk" is not an object, so it is neither
    // preserved nor counted among the three problems.
    EXPECT_EQ(library->preservedPresetEntries, (QList<Json> {badZoom, badTime, newer}));
    ASSERT_EQ(problems.size(), 3);
    EXPECT_EQ(problems[0].presetId, QStringLiteral("zoom"));
    EXPECT_EQ(problems[1].presetId, QStringLiteral("time"));

    const Json written = encodeVideoLayoutLibrary(*library);
    // Index 0 now holds the readable preset, with the raw ones following it, though badZoom came
    // first in the input.
    EXPECT_EQ(written["presets"][1], badZoom);
    EXPECT_EQ(written["presets"][2], badTime);
    EXPECT_EQ(written["presets"][3], newer);
    EXPECT_EQ(decodeVideoLayoutLibrary(written), library);
}

} // namespace
} // namespace quintrel
