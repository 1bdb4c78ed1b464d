/*
 * Maps recorded channels to their stored names and back, and derives channels or labels from
 * dotted ids. The lookups by name and by trace id share one name table.
 */
#include "quintrel_core/features/session/domain/recorded_lap_channel.h"

namespace quintrel {

namespace {

// Entries stand in the order of the enum, since both directions convert between position and enum
// value; reordering one side alone would rename channels in stored ids.
constexpr std::array<const char16_t *, kRecordedLapChannelCount> kNames = {
    u"coolantTemperature", u"intakeAirTemperature", u"ambientAirTemperature", u"oilTemperature",
    u"batteryVoltage",     u"engineLoad",           u"fuelLevel",             u"fuelRate",
    u"manifoldPressure",   u"manifoldRelativePressure", u"barometricPressure", u"massAirFlow",
    u"timingAdvance",      u"tyrePressureFl",       u"tyrePressureFr",        u"tyrePressureRl",
    u"tyrePressureRr",     u"tyreTemperatureFl",    u"tyreTemperatureFr",     u"tyreTemperatureRl",
    u"tyreTemperatureRr",  u"altitude",             u"heading",               u"yawRate",
};

} // namespace

QString enumName(RecordedLapChannel channel)
{
    return QString::fromUtf16(kNames[static_cast<size_t>(channel)]);
}

std::optional<RecordedLapChannel> recordedLapChannelNamed(QStringView name)
{
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (name == QStringView(kNames[i]))
            return static_cast<RecordedLapChannel>(i);
    }
    return std::nullopt;
}

std::optional<RecordedLapChannel> recordedChannelForTraceId(QStringView id)
{
    // "recorded.oilTemperature" gives oilTemperature; a bare "oilTemperature" gives none.
    constexpr QStringView prefix = u"recorded.";
    if (!id.startsWith(prefix))
        return std::nullopt;
    return recordedLapChannelNamed(id.mid(prefix.size()));
}

QString overlayExtraChannelLabel(const QString &id)
{
    const qsizetype dot = id.lastIndexOf(u'.');
    // "can.oil_temp" becomes "oil temp". An id ending in a dot is kept whole, as nothing follows
    // the dot.
    QString part = (dot < 0 || dot == id.size() - 1) ? id : id.mid(dot + 1);
    part.replace(u'_', u' ');
    part = part.trimmed();
    return part.isEmpty() ? id : part;
}

} // namespace quintrel
