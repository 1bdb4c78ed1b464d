#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quintrel {

class AppLocalizations;

// The files a session's linked footage misses, by name: at most the first three, then how many
// more; none gives no text.
QString sessionVideoMissingFilesText(const AppLocalizations &l10n, const QStringList &names);

// The folder picker's title when footage is located: the one file it looks for, or how many.
QString sessionVideoLocateTitle(const AppLocalizations &l10n, const QStringList &names);

// What a locate that ran found of the files it looked for; none when it looked for none.
QString sessionVideoLocateFoundText(const AppLocalizations &l10n, int found, int asked);

} // namespace quintrel
