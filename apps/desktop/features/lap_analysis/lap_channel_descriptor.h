#pragma once

#include "quintrel_core/features/laps/domain/telemetry_trace_series.h"
#include "quintrel_core/features/obd/domain/display_unit_preferences.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

class AppLocalizations;

// One chart channel as the picker and the charts show it, formatting values in the user's units.
struct LapChannelDescriptor {
    QString id;
    QString label;
    QString unit;
    TelemetryTraceSeries series;
    DisplayUnitPreferences displayUnits;
    // The language whose decimals the values are written in.
    QString localeName;

    // "--" without a value.
    QString formatValue(std::optional<double> value) const;
    // The label, or the label, " — " and the unit.
    QString title() const;
};

LapChannelDescriptor describeLapChannel(const TelemetryTraceSeries &series, const DisplayUnitPreferences &displayUnits,
                                        bool gearCalibrating, const AppLocalizations &l10n);

} // namespace quintrel
