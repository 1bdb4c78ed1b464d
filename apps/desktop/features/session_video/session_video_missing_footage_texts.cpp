/*
 * Turns lists and counts of session footage files into localized text. Each function depends on
 * its arguments alone and deals with the empty case before it picks a message.
 */
#include "apps/desktop/features/session_video/session_video_missing_footage_texts.h"

#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <algorithm>

namespace quintrel {

namespace {

// A recording of many chapter files would fill the box: the rest are counted.
constexpr int kNamedFiles = 3;

} // namespace

QString sessionVideoMissingFilesText(const AppLocalizations &l10n, const QStringList &names)
{
    if (names.isEmpty())
        return {};
    const QString named = joinedIsolated(names.mid(0, kNamedFiles), localeListSeparator(l10n));
    if (names.size() <= kNamedFiles)
        return l10n.desktopVideoUnavailableFiles(int(names.size()), named);
    // Reached with four names or more: five names give the first three joined and a count of 2 (5
    // - 3).
    return l10n.desktopVideoUnavailableFilesAndMore(named, int(names.size()) - kNamedFiles);
}

QString sessionVideoLocateTitle(const AppLocalizations &l10n, const QStringList &names)
{
    if (names.isEmpty())
        return l10n.desktopVideoLocateFootage();
    if (names.size() == 1)
        return l10n.desktopVideoLocateFile(firstStrongIsolated(names.front()));
    return l10n.desktopVideoLocateFiles(int(names.size()));
}

QString sessionVideoLocateFoundText(const AppLocalizations &l10n, int found, int asked)
{
    if (asked <= 0)
        return {};
    // The early return above keeps the upper bound positive, as clamp needs. A found of 7 for 5
    // asked becomes 5 and reads as all found.
    found = std::clamp(found, 0, asked);
    if (found == asked)
        return l10n.desktopVideoLocateFoundAll(asked);
    return l10n.desktopVideoLocateFoundSome(found, asked);
}

} // namespace quintrel
