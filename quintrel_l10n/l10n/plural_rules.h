#pragma once

#include "quintrel_l10n/l10n/message_catalogue_types.h"

namespace quintrel {

// Cardinal plural category of a whole count under the rules of a catalogue locale name.
// Names without rules of their own yield other.
PluralCategory pluralCategoryFor(QStringView localeName, qint64 count);

// The form a plural message shows for a count: exact 0, 1 and 2 take the zero, one and two
// forms where the message defines them; otherwise the locale's category decides, falling
// back to other (two falls back to few first).
const l10n::MessageText &selectPluralForm(const l10n::MessageEntry &entry, QStringView localeName, qint64 count);

} // namespace quintrel
