#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

namespace quintrel {

enum class PressureUnit { kpa, bar, psi };

inline constexpr std::array<PressureUnit, 3> kPressureUnits = {PressureUnit::kpa, PressureUnit::bar, PressureUnit::psi};

// The name is the stored form.
QString enumName(PressureUnit unit);
// The unit whose name equals the text exactly (case-sensitive), or none.
std::optional<PressureUnit> pressureUnitFromStorageValue(const std::optional<QString> &text);

struct PressureUnitFormatting {
    static double fromKpa(PressureUnit unit, double kpa)
    {
        switch (unit) {
        case PressureUnit::bar: return kpa * 0.01;
        case PressureUnit::psi: return kpa / 6.894757293168361;
        case PressureUnit::kpa: break;
        }
        return kpa;
    }
};

} // namespace quintrel
