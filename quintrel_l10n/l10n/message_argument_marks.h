#pragma once

#include <QtCore/QString>

namespace quintrel::l10n {

// Whether the message's text arguments go in unmarked in every language: its result is kept or
// copied as data (a layout's name, a prompt for an agent), not only shown. Defined by the
// generated catalogue.
bool messageArgumentsArePlain(int index);

// Whether sentences of the language run right to left, so that inserted texts are isolated.
bool languageRunsRightToLeft(const QString &localeName);

} // namespace quintrel::l10n
