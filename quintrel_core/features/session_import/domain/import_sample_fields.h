#pragma once

#include "quintrel_core/features/session_import/domain/import_channel_target.h"
#include "quintrel_core/features/session_import/domain/parsed_import_sample.h"

#include <optional>

namespace quintrel {

// The sample's engine value for a sample-field target, as a double; none for other targets.
inline std::optional<double> sampleFieldValue(const ParsedImportSample &s, ImportChannelTarget target)
{
    auto widen = [](const auto &v) -> std::optional<double> {
        return v ? std::optional<double>(double(*v)) : std::nullopt;
    };
    switch (target) {
    case ImportChannelTarget::rpm: return widen(s.rpm);
    case ImportChannelTarget::throttlePlate: return s.throttlePlate;
    case ImportChannelTarget::acceleratorPedal: return s.acceleratorPedal;
    case ImportChannelTarget::brake: return s.brake;
    case ImportChannelTarget::engineLoad: return s.engineLoad;
    case ImportChannelTarget::gear: return widen(s.gear);
    case ImportChannelTarget::coolant: return widen(s.coolant);
    default: return std::nullopt;
    }
}

} // namespace quintrel
