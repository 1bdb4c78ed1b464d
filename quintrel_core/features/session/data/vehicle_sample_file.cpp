#include "quintrel_core/features/session/data/vehicle_sample_file.h"

#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/session/data/sample_number_text.h"

#include <array>
#include <variant>

namespace quintrel {

const char kObdCsvHeader[] =
    "elapsedMs,timestampUs,speedKph,rpm,throttlePct,brakePct,coolantC,batteryV,engineLoadPct,intakeAirC,ambientAirC,"
    "oilTempC,fuelLevelPct,fuelRateLph,mapKpa,mafGps,timingAdvanceDeg,pedalPct,selectedGear,relativeThrottlePct,"
    "deviceCapturedAtUs,tyrePressureFlKpa,tyrePressureFrKpa,tyrePressureRlKpa,tyrePressureRrKpa,tyreTempFlC,tyreTempFrC,"
    "tyreTempRlC,tyreTempRrC,captureClockIsDevice,mapRelativeReportedKpa,baroKpa";

namespace {

// Columns 2 to 19 and 21 to 28 and 30 to 31, in file order; 0, 1, 20 and 29 are special.
using Column = std::variant<ObdIntField, ObdRealField>;
constexpr std::array<Column, 32> kColumns{
    ObdIntField::speedKph, // 0 placeholder (elapsed)
    ObdIntField::speedKph, // 1 placeholder (timestamp)
    ObdIntField::speedKph,
    ObdIntField::rpm,
    ObdRealField::throttlePositionPercent,
    ObdRealField::brakePositionPercent,
    ObdIntField::coolantTemperatureCelsius,
    ObdRealField::batteryVoltage,
    ObdRealField::engineLoadPercent,
    ObdIntField::intakeAirTemperatureCelsius,
    ObdIntField::ambientAirTemperatureCelsius,
    ObdIntField::oilTemperatureCelsius,
    ObdRealField::fuelLevelPercent,
    ObdRealField::fuelRateLitresPerHour,
    ObdIntField::manifoldAbsolutePressureKpa,
    ObdRealField::massAirFlowGramsPerSecond,
    ObdRealField::timingAdvanceDegrees,
    ObdRealField::acceleratorPedalPositionPercent,
    ObdIntField::selectedGear,
    ObdRealField::relativeThrottlePositionPercent,
    ObdIntField::speedKph, // 20 placeholder (device capture time)
    ObdRealField::tyrePressureFlKpa,
    ObdRealField::tyrePressureFrKpa,
    ObdRealField::tyrePressureRlKpa,
    ObdRealField::tyrePressureRrKpa,
    ObdRealField::tyreTemperatureFlCelsius,
    ObdRealField::tyreTemperatureFrCelsius,
    ObdRealField::tyreTemperatureRlCelsius,
    ObdRealField::tyreTemperatureRrCelsius,
    ObdIntField::speedKph, // 29 placeholder (capture clock flag)
    ObdRealField::reportedManifoldRelativePressureKpa,
    ObdRealField::barometricPressureKpa,
};

bool isValueColumn(int i) { return i >= 2 && i != 20 && i != 29; }

class ObdCsvDecoder : public CsvRowSink {
public:
    void header(const QStringList &, qint64 expectedRows) override
    {
        builder_ = ObdSampleTableBuilder(static_cast<int>(expectedRows));
    }

    void row(const CsvCells &cells) override
    {
        if (cells.count() < 17)
            return;
        const auto elapsed = cells.integer(0);
        const auto timestamp = cells.integer(1);
        if (!elapsed || !timestamp)
            return;
        TelemetrySampleRecord r;
        r.elapsedMs = *elapsed;
        r.timestamp = SampleInstant{cells.checkedMicros(*timestamp), true};
        const int n = std::min(cells.count(), 32);
        for (int i = 2; i < n; ++i) {
            if (!isValueColumn(i))
                continue;
            const Column &c = kColumns[static_cast<std::size_t>(i)];
            if (const auto *f = std::get_if<ObdIntField>(&c))
                r.integer(*f) = cells.integer(i);
            else
                r.real(std::get<ObdRealField>(c)) = cells.decimal(i);
        }
        if (n > 20) {
            if (const auto captured = cells.integer(20))
                r.deviceCapturedAt = SampleInstant{cells.checkedMicros(*captured), true};
        }
        if (n > 29) {
            if (cells.isChar(29, '1'))
                r.deviceCapturedAtIsDeviceClock = true;
            else if (cells.isChar(29, '0'))
                r.deviceCapturedAtIsDeviceClock = false;
        }
        builder_.add(r);
    }

    TelemetrySampleList finish() { return builder_.build()->rows(); }

private:
    ObdSampleTableBuilder builder_;
};

} // namespace

void appendObdSampleLine(std::string &out, const SessionTelemetrySample &s)
{
    appendIntegerCell(out, s.elapsedMs());
    out += ',';
    appendIntegerCell(out, s.timestamp().micros);
    for (int i = 2; i < 32; ++i) {
        out += ',';
        if (i == 20) {
            if (const auto captured = s.deviceCapturedAt())
                appendIntegerCell(out, captured->micros);
        } else if (i == 29) {
            if (const auto device = s.deviceCapturedAtIsDeviceClock())
                out += *device ? '1' : '0';
        } else {
            const Column &c = kColumns[static_cast<std::size_t>(i)];
            if (const auto *f = std::get_if<ObdIntField>(&c))
                appendIntegerCell(out, s.integer(*f));
            else
                appendFixed3Cell(out, s.real(std::get<ObdRealField>(c)));
        }
    }
}

std::optional<SessionCaptureClock> captureClockForSample(const SessionTelemetrySample &sample)
{
    const auto device = sample.deviceCapturedAtIsDeviceClock();
    if (!sample.deviceCapturedAt() || !device)
        return std::nullopt;
    return *device ? SessionCaptureClock::device : SessionCaptureClock::host;
}

SessionGearSource gearSourceForSample(const SessionTelemetrySample &sample)
{
    if (!sample.selectedGear())
        return SessionGearSource::none;
    return sample.gearReported() ? SessionGearSource::obd : SessionGearSource::synthetic;
}

TelemetrySampleList decodeObdSamplesCsvBytes(const QByteArray &bytes) { return decodeCsvBytes(bytes, ObdCsvDecoder()); }
TelemetrySampleList decodeObdSamplesCsvFile(const QString &path) { return decodeCsvFile(path, ObdCsvDecoder()); }

} // namespace quintrel
