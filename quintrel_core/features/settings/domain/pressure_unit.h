#pragma once

namespace quintrel {

enum class PressureUnit { kpa, bar, psi };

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
