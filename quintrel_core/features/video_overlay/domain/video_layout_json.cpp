/*
 * Turns layout libraries, their preset documents and the elements placed on them into JSON and
 * back. Reading goes from library to document to element to the settings of the element's kind,
 * and writing follows the same path. A bad simple value mostly falls back to a default or is
 * clamped, an unreadable element is kept as raw JSON by its document, and a document that fails as
 * a whole is kept as raw JSON by its library. VideoLayoutJsonError carries failures that reject a
 * whole document, and the library reader catches it for each preset. Many settings equal to their
 * default are left out on writing, so the defaults on the two sides must agree.
 */
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"

#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"
#include "quintrel_core/features/video_overlay/domain/overlay_metric.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_type.h"

#include <QtCore/QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace quintrel {

namespace {

// The range of a date: ±100,000,000 days in milliseconds.
constexpr double kLayoutMaxUpdatedAtMs = 8'640'000'000'000'000.0;

// Keys that readLayoutElement handles itself; others go to extraFields. A newly read key must be
// added here. Otherwise its old value also lands in extraFields and comes back whenever the writer
// omits the key, as it does for showLabel when true.
constexpr std::array<std::string_view, 10> kLayoutElementKeys {
    "type", "x", "y", "width", "height", "visible", "showLabel", "zIndex", "background", "config"};

// A missing field and one without a usable number both give none, so callers need a single
// fallback.
std::optional<double> layoutNumber(const Json *value)
{
    if (!value)
        return std::nullopt;
    return jsonReal(*value);
}

// The integer part of any JSON number, toward zero, still as a double so that huge values
// clamp instead of overflowing.
std::optional<double> layoutIntegerPart(const Json *value)
{
    const auto number = layoutNumber(value);
    if (!number)
        return std::nullopt;
    return std::trunc(*number);
}

// Converts an already truncated double without the undefined cast of an out-of-range value. The
// limit lies a little below 2^63, about 9.223e18, so doubles from 9.2e18 upward become the largest
// qint64, and the mirror case the smallest.
qint64 layoutSaturatedInt(double integral)
{
    constexpr double limit = 9.2e18;
    if (integral >= limit)
        return std::numeric_limits<qint64>::max();
    if (integral <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(integral);
}

// Low two bits of the integer part, as two's complement would give them.
int layoutQuarterTurns(double integral)
{
    // This test must come before the cast below, which is undefined for doubles outside the range
    // of qint64.
    if (std::fabs(integral) >= 9.2e18)
        return 0; // such doubles are multiples of four
    // Masking also brings negative turns into 0 to 3: 5 gives 1 and -1 gives 3.
    return static_cast<int>(static_cast<qint64>(integral) & 3);
}

// An empty string counts as text here; layoutNonEmptyText is the variant that refuses it.
std::optional<QString> layoutJsonText(const Json *value)
{
    if (!value)
        return std::nullopt;
    return jsonString(*value);
}

// Used for ids, where an empty string must count the same as an absent one.
std::optional<QString> layoutNonEmptyText(const Json *value)
{
    auto text = layoutJsonText(value);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// The fallback covers both a missing field and one that jsonBool cannot read, so a malformed flag
// does not reject its element.
bool layoutBool(const Json *value, bool fallback)
{
    if (!value)
        return fallback;
    return jsonBool(*value).value_or(fallback);
}

// Reads an enum by its stored name. The result stays optional because callers differ: most put in
// a default, while readLayoutElement gives up on the element when its type is not recognised.
template <typename E> std::optional<E> layoutEnum(const Json *value)
{
    const auto text = layoutJsonText(value);
    if (!text)
        return std::nullopt;
    return overlayFromWireName<E>(*text);
}

// The counterpart of layoutEnum. The names are the stored format, so changing one makes existing
// documents unreadable or resets the setting to its default.
template <typename E> std::string layoutWire(E value) { return overlayWireName(value).toString().toStdString(); }

// "updatedAt" of a document or library in µs; throws for a value beyond a date's range.
qint64 layoutUpdatedAtUs(const Json &object)
{
    const Json *value = jsonField(object, "updatedAt");
    // A missing or non-numeric stamp counts as 0, the epoch; only a number out of range is an
    // error.
    if (!value || !value->is_number())
        return 0;
    // The range is checked before multiplying by 1000. The largest accepted value, 8.64e15 ms,
    // becomes 8.64e18 µs, which still fits in a qint64.
    const double ms = std::trunc(value->get<double>());
    if (!std::isfinite(ms) || std::fabs(ms) > kLayoutMaxUpdatedAtMs)
        throw VideoLayoutJsonError("updatedAt is outside the range of a date");
    // Integers take the integer path and skip the double. A fractional stamp loses its fraction
    // first: 1500.7 ms becomes 1,500,000 µs.
    if (value->is_number_integer())
        return jsonInt(*value).value_or(0) * 1000;
    return static_cast<qint64>(ms) * 1000;
}

// Three outcomes: none of the four keys present gives a formula placement, four usable numbers
// give bounds inside the unit frame, and anything between gives none, which makes the element
// unreadable.
std::optional<OverlayWidgetPlacement> readLayoutPlacement(const Json &element)
{
    static constexpr std::array<std::string_view, 4> keys {"x", "y", "width", "height"};
    std::array<std::optional<double>, 4> values;
    bool anyPresent = false;
    bool allNumbers = true;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Json *value = jsonField(element, keys[i]);
        // Presence is tracked apart from being a number, so an element with only x, or with text
        // as its width, is refused instead of being taken for a formula placement.
        anyPresent = anyPresent || value != nullptr;
        values[i] = layoutNumber(value);
        allNumbers = allNumbers && values[i].has_value();
    }
    if (!anyPresent)
        return OverlayFormulaPlacement {};
    if (!allNumbers)
        return std::nullopt;
    // The origin is clamped before the sizes, which are measured from the clamped value. An x of
    // -0.1 with width 0.3 becomes x 0 with width still 0.3.
    const double x = std::clamp(*values[0], 0.0, 1.0);
    const double y = std::clamp(*values[1], 0.0, 1.0);
    // Clamped only when the far edge lies beyond the frame, so that 0.8 + 0.2 is not cut by
    // the rounding of 1 - 0.8.
    const auto extent
        = [](double origin, double size) { return origin + size > 1.0 ? 1.0 - origin : std::max(size, 0.0); };
    // With x 0.9 and width 0.3 the far edge would be at 1.2, so the width is cut to about 0.1. A
    // negative size becomes 0.
    const double width = extent(x, *values[2]);
    const double height = extent(y, *values[3]);
    // An area that ends up empty is refused: x 1.5 is clamped to 1, which leaves no width, so the
    // element is not readable.
    if (!(width > 0.0 && height > 0.0))
        return std::nullopt;
    return OverlayBoundsPlacement {x, y, width, height};
}

// Falls back field by field, so one bad value does not discard the rest. A value that is not an
// object gives the default background.
OverlayWidgetBackground readLayoutBackground(const Json *value)
{
    OverlayWidgetBackground background;
    if (!value || !value->is_object())
        return background;
    background.visible = layoutBool(jsonField(*value, "visible"), true);
    background.opacity = std::clamp(
        layoutNumber(jsonField(*value, "opacity")).value_or(OverlayWidgetBackground::kDefaultOpacity), 0.0, 1.0);
    // cornerRadius stays unset when it is absent or not a number, which differs from a radius of
    // 0; writeLayoutElement stores it only when set.
    if (const auto radius = layoutNumber(jsonField(*value, "cornerRadius")))
        background.cornerRadius = std::clamp(*radius, 0.0, 0.5);
    return background;
}

// Lists the config keys owned by each kind; the rest go to extraConfig. It must keep step with
// readLayoutConfig and writeLayoutConfig. If showTitle were missing here, a stored false would
// also sit in extraConfig and reappear after the title was switched on, because the writer omits
// the key when it is true.
const std::vector<std::string_view> &layoutTypedConfigKeys(OverlayWidgetType type)
{
    static const std::vector<std::string_view> none;
    static const std::vector<std::string_view> strip {"metrics"};
    static const std::vector<std::string_view> value {"metric", "channelId", "sizing"};
    static const std::vector<std::string_view> lapLog {"visibleLapCount", "showTitle"};
    static const std::vector<std::string_view> revLights {"shape"};
    static const std::vector<std::string_view> heartRate {"mode"};
    static const std::vector<std::string_view> input {"showGear"};
    static const std::vector<std::string_view> sectors {"benchmark"};
    static const std::vector<std::string_view> camera {
        "sourceId", "fit", "mirrorImage", "rotationQuarterTurns", "zoomScale", "panX", "panY", "aspectMode"};
    static const std::vector<std::string_view> trackDate {
        "style", "showLayout", "showCar", "showDate", "showDayOfWeek", "timeMode", "align"};
    static const std::vector<std::string_view> intro {
        "showLayout", "showCar", "showDate", "showDayOfWeek", "timeMode", "durationSeconds"};
    switch (type) {
    case OverlayWidgetType::metricStrip:
        return strip;
    case OverlayWidgetType::metricValue:
        return value;
    case OverlayWidgetType::lapTimeLog:
        return lapLog;
    case OverlayWidgetType::revLights:
        return revLights;
    case OverlayWidgetType::heartRateGraph:
        return heartRate;
    case OverlayWidgetType::inputTelemetry:
        return input;
    case OverlayWidgetType::sectorStatus:
        return sectors;
    case OverlayWidgetType::camera:
        return camera;
    case OverlayWidgetType::trackDate:
        return trackDate;
    case OverlayWidgetType::introTitle:
        return intro;
    // A kind without a list owns no keys, so its whole config object is carried as extras.
    default:
        return none;
    }
}

// A camera framing value: absent or null gives the fallback, a number is taken as it is.
double readLayoutFraming(const Json &config, std::string_view key, double fallback)
{
    const Json *value = jsonField(config, key);
    if (!value || value->is_null())
        return fallback;
    // Unlike most settings, a wrong type here is not replaced by a default: the exception passes
    // through the element and the document, and decodeVideoLayoutLibrary then keeps the whole
    // preset as raw JSON.
    if (!value->is_number())
        throw VideoLayoutJsonError("camera " + std::string(key) + " is neither a number nor null");
    return value->get<double>();
}

// Fills only the settings that belong to widget.type, which must already be set, then collects the
// unknown keys.
void readLayoutConfig(SessionVideoLayoutWidget &widget, const Json *configValue)
{
    const bool isObject = configValue && configValue->is_object();
    // Standing in an empty object for a missing or malformed config sends it through the same
    // switch, so its defaults come from the same fallbacks. It is static so that the reference
    // bound below stays valid.
    static const Json emptyObject = Json::object();
    const Json &config = isObject ? *configValue : emptyObject;
    auto field = [&config](std::string_view key) { return jsonField(config, key); };

    switch (widget.type) {
    case OverlayWidgetType::metricStrip: {
        QList<OverlayMetric> metrics;
        const Json *list = field("metrics");
        if (list && list->is_array()) {
            for (const Json &entry : *list) {
                const auto metric = layoutEnum<OverlayMetric>(&entry);
                // Unknown names are skipped and repeats dropped, keeping the first position:
                // speed, delta, speed reads as speed, delta.
                if (metric && !metrics.contains(*metric))
                    metrics.append(*metric);
            }
        }
        // A strip never ends up empty after reading: an empty list, or one with no known names,
        // gives the default strip.
        widget.metrics = metrics.isEmpty() ? SessionVideoLayoutWidget::defaultStripMetrics() : metrics;
        break;
    }
    case OverlayWidgetType::metricValue: {
        widget.metric = layoutEnum<OverlayMetric>(field("metric")).value_or(OverlayMetric::speed);
        const auto channel = layoutJsonText(field("channelId"));
        // Trimming serves only to detect a blank id; a usable id is stored with its spaces, since
        // it has to match a recorded channel.
        if (channel && !channel->trimmed().isEmpty())
            widget.channelId = channel;
        const auto sizing = layoutJsonText(field("sizing"));
        widget.metricReadoutSizing = sizing ? metricReadoutSizingFromWireName(*sizing) : MetricReadoutSizing::scaled;
        break;
    }
    case OverlayWidgetType::lapTimeLog:
        // Clamped as a double before the cast, so a huge count cannot overflow an int: 0 becomes 1
        // and 2.9 becomes 2. An absent count leaves the struct's own default.
        if (const auto count = layoutIntegerPart(field("visibleLapCount")))
            widget.lapTimeLogConfig.visibleLapCount
                = static_cast<int>(std::clamp(*count, 1.0, double(LapTimeLogOverlayConfig::kMaxVisibleLapCount)));
        widget.lapTimeLogConfig.showTitle = layoutBool(field("showTitle"), true);
        break;
    case OverlayWidgetType::revLights:
        widget.revLightsConfig.shape
            = layoutEnum<RevLightsLedShape>(field("shape")).value_or(RevLightsLedShape::rectangle);
        break;
    case OverlayWidgetType::heartRateGraph:
        widget.heartRateConfig.mode
            = layoutEnum<HeartRateOverlayMode>(field("mode")).value_or(HeartRateOverlayMode::full);
        break;
    case OverlayWidgetType::inputTelemetry:
        widget.inputTelemetryConfig.showGear = layoutBool(field("showGear"), true);
        break;
    case OverlayWidgetType::camera: {
        CameraOverlayConfig &camera = widget.cameraConfig;
        camera.sourceId = layoutNonEmptyText(field("sourceId")).value_or(QStringLiteral("gopro"));
        camera.fit = layoutEnum<CameraOverlayFit>(field("fit")).value_or(CameraOverlayFit::cover);
        camera.mirrorImage = layoutBool(field("mirrorImage"), false);
        // Only a JSON integer counts here.
        const Json *turns = field("rotationQuarterTurns");
        // Stricter than mainCameraRotationQuarterTurns in the document, which accepts any number:
        // 5.0 gives 0 turns here but 1 there.
        camera.rotationQuarterTurns = 0;
        if (turns && turns->is_number_integer()) {
            // Unsigned values are read as quint64 because they may exceed the range of qint64.
            // Both branches keep the low two bits, so 7 gives 3 and -1 gives 3.
            if (turns->is_number_unsigned())
                camera.rotationQuarterTurns = static_cast<int>(turns->get<quint64>() & 3);
            else
                camera.rotationQuarterTurns = static_cast<int>(turns->get<qint64>() & 3);
        }
        // These three reads may throw, and the values are not clamped here.
        camera.zoomScale = readLayoutFraming(config, "zoomScale", 1.0);
        camera.panX = readLayoutFraming(config, "panX", 0.0);
        camera.panY = readLayoutFraming(config, "panY", 0.0);
        const auto aspect = layoutJsonText(field("aspectMode"));
        camera.aspectMode = aspect ? cameraBoxAspectFromWireName(*aspect) : CameraBoxAspect::free;
        break;
    }
    case OverlayWidgetType::trackDate: {
        TrackDateOverlayConfig &card = widget.trackDateConfig;
        card.style = layoutEnum<TrackDateOverlayStyle>(field("style")).value_or(TrackDateOverlayStyle::card);
        card.showLayoutName = layoutBool(field("showLayout"), true);
        card.showCar = layoutBool(field("showCar"), false);
        card.showDate = layoutBool(field("showDate"), true);
        card.showDayOfWeek = layoutBool(field("showDayOfWeek"), true);
        card.timeMode = layoutEnum<OverlayTrackTimeMode>(field("timeMode")).value_or(OverlayTrackTimeMode::startTime);
        card.alignment = layoutEnum<OverlayTextAlignment>(field("align")).value_or(OverlayTextAlignment::left);
        break;
    }
    case OverlayWidgetType::introTitle: {
        IntroTitleOverlayConfig &intro = widget.introTitleConfig;
        intro.showLayoutName = layoutBool(field("showLayout"), true);
        intro.showCar = layoutBool(field("showCar"), false);
        intro.showDate = layoutBool(field("showDate"), true);
        intro.showDayOfWeek = layoutBool(field("showDayOfWeek"), true);
        intro.timeMode = layoutEnum<OverlayTrackTimeMode>(field("timeMode")).value_or(OverlayTrackTimeMode::startTime);
        const auto seconds = layoutIntegerPart(field("durationSeconds"));
        // A duration out of range returns to the default and is not clamped to the nearest bound.
        // The comparison uses the integer part, so a value slightly above the maximum still passes
        // as the maximum.
        intro.durationSeconds = seconds && *seconds >= IntroTitleOverlayConfig::kMinDurationSeconds
                && *seconds <= IntroTitleOverlayConfig::kMaxDurationSeconds
            ? static_cast<int>(*seconds)
            : IntroTitleOverlayConfig::kDefaultDurationSeconds;
        break;
    }
    default:
        break;
    }

    // Without an object there are no keys to carry over.
    if (!isObject)
        return;
    const auto &typed = layoutTypedConfigKeys(widget.type);
    // Extras are gathered per kind, so a key such as showCar is an extra on a lap log but a
    // setting on a track date card.
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (std::find(typed.begin(), typed.end(), it.key()) == typed.end())
            widget.extraConfig[it.key()] = it.value();
    }
}

// None when the entry is not a readable element; throws VideoLayoutJsonError.
std::optional<SessionVideoLayoutWidget> readLayoutElement(const Json &entry)
{
    // Each none returned from here on leads decodeVideoLayoutDocument to keep the entry as raw
    // JSON if it is an object, so an element of an unknown type survives a read and write.
    if (!entry.is_object())
        return std::nullopt;
    const auto type = layoutEnum<OverlayWidgetType>(jsonField(entry, "type"));
    if (!type)
        return std::nullopt;
    const auto placement = readLayoutPlacement(entry);
    if (!placement)
        return std::nullopt;
    SessionVideoLayoutWidget widget(*type, *placement);
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (std::find(kLayoutElementKeys.begin(), kLayoutElementKeys.end(), it.key()) == kLayoutElementKeys.end())
            widget.extraFields[it.key()] = it.value();
    }
    widget.visible = layoutBool(jsonField(entry, "visible"), true);
    widget.showLabel = layoutBool(jsonField(entry, "showLabel"), true);
    // JSON integers exactly (a double holds only 53 bits), other numbers by their integer part.
    const Json *z = jsonField(entry, "zIndex");
    // 9007199254740993 (2^53 + 1) keeps its last digit this way, which a double would lose.
    // Numbers that fail this test go to the next branch, where 2.7 becomes 2 and huge values
    // saturate. With neither, zIndex stays 0.
    if (const auto exact = z ? jsonInt(*z) : std::nullopt; exact && z->is_number_integer())
        widget.zIndex = *exact;
    else if (const auto truncated = layoutIntegerPart(z))
        widget.zIndex = layoutSaturatedInt(*truncated);
    widget.background = readLayoutBackground(jsonField(entry, "background"));
    readLayoutConfig(widget, jsonField(entry, "config"));
    return widget;
}

// Adds the settings to a config that already holds the extra keys. Omitting a default does not
// erase a key of the same name already there, which is why the extras must not contain owned keys.
void writeLayoutConfig(const SessionVideoLayoutWidget &widget, Json &config)
{
    switch (widget.type) {
    case OverlayWidgetType::metricStrip: {
        Json metrics = Json::array();
        for (const OverlayMetric metric : widget.metrics)
            metrics.push_back(layoutWire(metric));
        config["metrics"] = std::move(metrics);
        break;
    }
    case OverlayWidgetType::metricValue:
        config["metric"] = layoutWire(widget.metric);
        // No channelId key means that the element shows its metric; the metric is written in both
        // cases.
        if (widget.channelId)
            config["channelId"] = *widget.channelId;
        if (widget.metricReadoutSizing == MetricReadoutSizing::fitted)
            config["sizing"] = "fitted";
        break;
    case OverlayWidgetType::lapTimeLog:
        // Reading leaves the struct's default in place when the key is absent, so this omission
        // relies on that default being kMaxVisibleLapCount.
        if (widget.lapTimeLogConfig.visibleLapCount != LapTimeLogOverlayConfig::kMaxVisibleLapCount)
            config["visibleLapCount"] = widget.lapTimeLogConfig.visibleLapCount;
        if (!widget.lapTimeLogConfig.showTitle)
            config["showTitle"] = false;
        break;
    case OverlayWidgetType::revLights:
        if (widget.revLightsConfig.shape != RevLightsLedShape::rectangle)
            config["shape"] = layoutWire(widget.revLightsConfig.shape);
        break;
    case OverlayWidgetType::heartRateGraph:
        if (widget.heartRateConfig.mode != HeartRateOverlayMode::full)
            config["mode"] = layoutWire(widget.heartRateConfig.mode);
        break;
    case OverlayWidgetType::inputTelemetry:
        if (!widget.inputTelemetryConfig.showGear)
            config["showGear"] = false;
        break;
    case OverlayWidgetType::camera: {
        const CameraOverlayConfig &camera = widget.cameraConfig;
        config["sourceId"] = camera.sourceId;
        config["fit"] = layoutWire(camera.fit);
        if (camera.mirrorImage)
            config["mirrorImage"] = true;
        // Masked like the reader, so a field holding 4 counts as unrotated and is omitted, and 5
        // is stored as 1.
        if ((camera.rotationQuarterTurns & 3) != 0)
            config["rotationQuarterTurns"] = camera.rotationQuarterTurns & 3;
        // The three framing values are written together or not at all; absent ones read back as
        // 1.0, 0.0 and 0.0. The zoom goes out through effectiveZoomScale, not as the raw field.
        if (camera.hasFraming()) {
            config["zoomScale"] = camera.effectiveZoomScale();
            config["panX"] = camera.panX;
            config["panY"] = camera.panY;
        }
        if (camera.aspectMode != CameraBoxAspect::free)
            config["aspectMode"] = layoutWire(camera.aspectMode);
        break;
    }
    case OverlayWidgetType::trackDate: {
        const TrackDateOverlayConfig &card = widget.trackDateConfig;
        if (card.style != TrackDateOverlayStyle::card)
            config["style"] = layoutWire(card.style);
        if (!card.showLayoutName)
            config["showLayout"] = false;
        if (card.showCar)
            config["showCar"] = true;
        if (!card.showDate)
            config["showDate"] = false;
        if (!card.showDayOfWeek)
            config["showDayOfWeek"] = false;
        if (card.timeMode != OverlayTrackTimeMode::startTime)
            config["timeMode"] = layoutWire(card.timeMode);
        if (card.alignment != OverlayTextAlignment::left)
            config["align"] = layoutWire(card.alignment);
        break;
    }
    case OverlayWidgetType::introTitle: {
        const IntroTitleOverlayConfig &intro = widget.introTitleConfig;
        if (!intro.showLayoutName)
            config["showLayout"] = false;
        if (intro.showCar)
            config["showCar"] = true;
        if (!intro.showDate)
            config["showDate"] = false;
        if (!intro.showDayOfWeek)
            config["showDayOfWeek"] = false;
        if (intro.timeMode != OverlayTrackTimeMode::startTime)
            config["timeMode"] = layoutWire(intro.timeMode);
        // Safe to omit only because the reader uses the same constant when the key is absent.
        if (intro.durationSeconds != IntroTitleOverlayConfig::kDefaultDurationSeconds)
            config["durationSeconds"] = intro.durationSeconds;
        break;
    }
    default:
        break;
    }
}

// The inverse of readLayoutElement for one element; the document encoder calls it in list order.
Json writeLayoutElement(const SessionVideoLayoutWidget &widget)
{
    // The carried keys are laid down first so that the typed fields written afterwards win over
    // any key of the same name.
    Json out = widget.extraFields.is_object() ? widget.extraFields : Json::object();
    out["type"] = layoutWire(widget.type);
    // Without bounds the four keys are left out together, which readLayoutPlacement turns back
    // into a formula placement.
    if (const auto *bounds = boundsOf(widget.placement)) {
        out["x"] = bounds->x;
        out["y"] = bounds->y;
        out["width"] = bounds->width;
        out["height"] = bounds->height;
    }
    out["visible"] = widget.visible;
    if (!widget.showLabel)
        out["showLabel"] = false;
    out["zIndex"] = widget.zIndex;
    if (!widget.background.isDefault()) {
        Json background = Json::object();
        background["visible"] = widget.background.visible;
        background["opacity"] = widget.background.opacity;
        if (widget.background.cornerRadius)
            background["cornerRadius"] = *widget.background.cornerRadius;
        out["background"] = std::move(background);
    }
    Json config = widget.extraConfig.is_object() ? widget.extraConfig : Json::object();
    writeLayoutConfig(widget, config);
    // An empty config is not written, and reading treats its absence like an empty object.
    if (!config.empty())
        out["config"] = std::move(config);
    return out;
}

// An unset id is written as an explicit null, so the key is present either way.
Json layoutOptionalId(const std::optional<QString> &id) { return id ? Json(toStd(*id)) : Json(nullptr); }

// Finds an id for a problem report in an entry that could not be decoded, so it accepts any JSON
// and answers an empty string when there is no text id.
QString layoutPresetIdOf(const Json &entry)
{
    if (!entry.is_object())
        return {};
    return layoutJsonText(jsonField(entry, "id")).value_or(QString());
}

} // namespace

// Rounds toward minus infinity, where plain division would round toward zero. 1999 µs gives 1 ms,
// -1 gives -1, -1000 gives -1 and -1500 gives -2, so stamps before the epoch never move later.
qint64 videoLayoutMillisFloor(qint64 us) { return us >= 0 ? us / 1000 : -((-us + 999) / 1000); }

Json encodeVideoLayoutDocument(const SessionVideoLayoutDocument &document)
{
    Json out = Json::object();
    out["schemaVersion"] = kVideoLayoutDocumentSchemaVersion;
    out["id"] = toStd(document.id);
    out["name"] = toStd(document.name);
    // The part below a millisecond is lost here, so a stamp of 1,999 µs reads back as 1,000 µs.
    out["updatedAt"] = videoLayoutMillisFloor(document.updatedAtUs);
    // Only portrait is written; the decoder takes a missing orientation as landscape.
    if (document.orientation == VideoOverlayLayoutOrientation::portrait)
        out["orientation"] = layoutWire(document.orientation);
    if (document.mainCameraSourceId != u"gopro")
        out["mainCameraSourceId"] = toStd(document.mainCameraSourceId);
    if (document.mainCameraMirrorImage)
        out["mainCameraMirrorImage"] = true;
    if ((document.mainCameraRotationQuarterTurns & 3) != 0)
        out["mainCameraRotationQuarterTurns"] = document.mainCameraRotationQuarterTurns & 3;
    if (document.mainCameraZoomScale != 1.0)
        out["mainCameraZoomScale"] = document.mainCameraZoomScale;
    if (document.mainCameraPanX != 0.0)
        out["mainCameraPanX"] = document.mainCameraPanX;
    if (document.mainCameraPanY != 0.0)
        out["mainCameraPanY"] = document.mainCameraPanY;
    Json widgets = Json::array();
    for (const SessionVideoLayoutWidget &widget : document.widgets)
        widgets.push_back(writeLayoutElement(widget));
    // Unreadable entries follow the readable ones, so an entry stored between two elements moves
    // to the end of the list after one read and write.
    for (const Json &entry : document.preservedWidgetEntries)
        widgets.push_back(entry);
    out["widgets"] = std::move(widgets);
    return out;
}

// Gives none when the basic shape is wrong, and lets VideoLayoutJsonError escape for a bad camera
// framing value or a stamp out of range. Callers must handle both.
std::optional<SessionVideoLayoutDocument> decodeVideoLayoutDocument(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto schema = layoutIntegerPart(jsonField(value, "schemaVersion"));
    // The schema is compared by its integer part, and a newer document is refused whole, not read
    // in part.
    if (!schema || *schema != double(kVideoLayoutDocumentSchemaVersion))
        return std::nullopt;
    const auto id = layoutNonEmptyText(jsonField(value, "id"));
    const Json *entries = jsonField(value, "widgets");
    if (!id || !entries || !entries->is_array())
        return std::nullopt;

    SessionVideoLayoutDocument document(*id);
    std::set<OverlayWidgetType> singleKindsTaken;
    for (const Json &entry : *entries) {
        auto widget = readLayoutElement(entry);
        if (!widget) {
            // Only objects are worth keeping; a stray number or text in the list is dropped.
            if (entry.is_object())
                document.preservedWidgetEntries.append(entry);
            continue;
        }
        // The first readable element of such a kind wins and later ones are dropped, not
        // preserved. An unreadable one does not take the place, because it never reaches this
        // test.
        if (!allowsSeveralPerLayout(widget->type) && !singleKindsTaken.insert(widget->type).second)
            continue; // a repeat of a single-instance kind
        document.widgets.append(std::move(*widget));
    }

    document.name = layoutJsonText(jsonField(value, "name")).value_or(QString());
    document.updatedAtUs = layoutUpdatedAtUs(value);
    document.orientation = layoutEnum<VideoOverlayLayoutOrientation>(jsonField(value, "orientation"))
                               .value_or(VideoOverlayLayoutOrientation::landscape);
    document.mainCameraSourceId
        = layoutNonEmptyText(jsonField(value, "mainCameraSourceId")).value_or(QStringLiteral("gopro"));
    document.mainCameraMirrorImage = layoutBool(jsonField(value, "mainCameraMirrorImage"), false);
    if (const auto turns = layoutIntegerPart(jsonField(value, "mainCameraRotationQuarterTurns")))
        document.mainCameraRotationQuarterTurns = layoutQuarterTurns(*turns);
    // The main camera is more lenient than a camera element: a zoom or pan of the wrong type falls
    // back to the default and does not reject the document.
    document.mainCameraZoomScale = layoutNumber(jsonField(value, "mainCameraZoomScale")).value_or(1.0);
    document.mainCameraPanX = layoutNumber(jsonField(value, "mainCameraPanX")).value_or(0.0);
    document.mainCameraPanY = layoutNumber(jsonField(value, "mainCameraPanY")).value_or(0.0);
    return document;
}

Json encodeVideoLayoutLibrary(const SessionVideoLayoutLibrary &library)
{
    Json out = Json::object();
    out["schemaVersion"] = kVideoLayoutLibrarySchemaVersion;
    out["updatedAt"] = videoLayoutMillisFloor(library.updatedAtUs);
    // activeLayoutId repeats the landscape choice. Of the two schemas the decoder accepts, only
    // schema 1 takes its choice from this key.
    out["activeLayoutId"] = layoutOptionalId(library.landscapeLayoutId);
    out["landscapeLayoutId"] = layoutOptionalId(library.landscapeLayoutId);
    out["portraitLayoutId"] = layoutOptionalId(library.portraitLayoutId);
    Json presets = Json::array();
    for (const SessionVideoLayoutDocument &preset : library.presets)
        presets.push_back(encodeVideoLayoutDocument(preset));
    // Presets that could not be read go back as stored, after the readable ones.
    for (const Json &entry : library.preservedPresetEntries)
        presets.push_back(entry);
    out["presets"] = std::move(presets);
    return out;
}

// Gives none only when the library's own shape is wrong. Trouble inside one preset is noted in
// problems, which may be null, and the remaining presets are still read.
std::optional<SessionVideoLayoutLibrary> decodeVideoLayoutLibrary(
    const Json &value, QList<VideoLayoutPresetReadProblem> *problems)
{
    if (!value.is_object())
        return std::nullopt;
    const auto schema = layoutIntegerPart(jsonField(value, "schemaVersion"));
    const Json *entries = jsonField(value, "presets");
    // Both library schemas are accepted and share the presets list; they differ below in how the
    // chosen layouts are stored.
    if (!schema || (*schema != 1.0 && *schema != 2.0) || !entries || !entries->is_array())
        return std::nullopt;

    auto note = [problems](QString id, QString reason) {
        if (problems)
            problems->append({std::move(id), std::move(reason)});
    };
    SessionVideoLayoutLibrary library;
    QSet<QString> ids;
    for (const Json &entry : *entries) {
        std::optional<SessionVideoLayoutDocument> preset;
        QString failure;
        // The try covers a single preset, so an exception from one does not lose the others.
        try {
            preset = decodeVideoLayoutDocument(entry);
            if (!preset)
                failure = QStringLiteral("not a readable layout document");
        } catch (const VideoLayoutJsonError &error) {
            failure = QString::fromUtf8(error.what());
        }
        // Both kinds of failure meet here, a none and an exception. Entries that are not objects
        // are dropped without a note.
        if (!preset) {
            // Kept as stored so that the next write hands it back unchanged.
            if (entry.is_object()) {
                library.preservedPresetEntries.append(entry);
                note(layoutPresetIdOf(entry), failure);
            }
            continue;
        }
        // The first preset with an id wins; a later one is dropped without a note. Only readable
        // presets are tracked, so an unreadable entry with the same id is still preserved.
        if (ids.contains(preset->id))
            continue;
        // The id must be recorded before the move below, which may leave the preset's strings
        // empty.
        ids.insert(preset->id);
        library.presets.append(std::move(*preset));
    }

    // Schema 1 has a single active layout, which serves both orientations. The ids are not checked
    // against the presets read, so a chosen id may have no matching preset in the list.
    if (*schema == 1.0) {
        const auto active = layoutNonEmptyText(jsonField(value, "activeLayoutId"));
        library.landscapeLayoutId = active;
        library.portraitLayoutId = active;
    } else {
        library.landscapeLayoutId = layoutNonEmptyText(jsonField(value, "landscapeLayoutId"));
        library.portraitLayoutId = layoutNonEmptyText(jsonField(value, "portraitLayoutId"));
    }
    try {
        library.updatedAtUs = layoutUpdatedAtUs(value);
    } catch (const VideoLayoutJsonError &error) {
        // The presets matter more than the library's own stamp.
        library.updatedAtUs = 0;
        // The empty id marks a problem of the library itself, though a preset without a text id is
        // reported with an empty id too.
        note(QString(), QString::fromUtf8(error.what()));
    }
    return library;
}

} // namespace quintrel
