/*
 * Maps pressure units to their stored names and back.
 */
#include "quintrel_core/features/settings/domain/pressure_unit.h"

namespace quintrel {

QString enumName(PressureUnit unit)
{
    switch (unit) {
    case PressureUnit::kpa:
        return QStringLiteral("kpa");
    case PressureUnit::bar:
        return QStringLiteral("bar");
    case PressureUnit::psi:
        return QStringLiteral("psi");
    }
    return {};
}

std::optional<PressureUnit> pressureUnitFromStorageValue(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // Reuses enumName, so writing and reading cannot drift apart; a unit must also be in
    // kPressureUnits to be found.
    for (PressureUnit unit : kPressureUnits) {
        if (enumName(unit) == *text)
            return unit;
    }
    return std::nullopt;
}

} // namespace quintrel
