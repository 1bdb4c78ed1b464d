/*
 * Builds the layout list from the session's choices and shows it in a combo box. refresh() reads
 * the choices into m_entries and fills the rows with label and layout id. A row the user activates
 * is traced back through its id to its document, which goes to chooseLayout().
 */
#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"

#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <algorithm>

namespace quintrel {

namespace {

QString labelOf(const SessionVideoLayoutDocument &layout, const AppLocalizations &l10n)
{
    // The default and the built-ins are named by the catalogue, while a built-in without a
    // translation falls back to the name in its document.
    if (layout.id == u"default")
        return l10n.videoLayoutDefaultPreset();
    if (BuiltInVideoOverlayLayout::isBuiltInId(layout.id)) {
        if (const std::optional<QString> name = builtInVideoLayoutName(l10n, layout.id))
            return *name;
    }
    return layout.name;
}

} // namespace

QList<VideoLayoutDropdownEntry> videoLayoutDropdownEntries(const SessionVideoLayoutChoices &choices, const AppLocalizations &l10n)
{
    QList<SessionVideoLayoutDocument> walked {choices.defaultLayoutForFootage()};
    walked += choices.builtInLayoutsForFootage();
    walked += choices.userLayoutsForFootage();
    walked.append(choices.currentLayout());
    QList<VideoLayoutDropdownEntry> entries;
    for (const SessionVideoLayoutDocument &layout : walked) {
        auto found = std::find_if(entries.begin(), entries.end(),
            [&](const VideoLayoutDropdownEntry &entry) { return entry.layout.id == layout.id; });
        // The current layout is walked last, so its document wins: if it has the id "default", it
        // replaces the document in row 0 and no second row appears.
        if (found != entries.end())
            *found = {labelOf(layout, l10n), layout};
        else
            entries.append({labelOf(layout, l10n), layout});
    }
    return entries;
}

DesktopVideoLayoutDropdown::DesktopVideoLayoutDropdown(
    SessionVideoLayoutChoices &choices, const AppLocalizations &l10n, const QString &key, QWidget *parent)
    : QComboBox(parent)
    , m_choices(choices)
    , m_l10n(l10n)
{
    setObjectName(key);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Qt emits activated when the user picks a row, not when refresh() sets the index.
    connect(this, qOverload<int>(&QComboBox::activated), this, &DesktopVideoLayoutDropdown::choose);
    refresh();
}

void DesktopVideoLayoutDropdown::refresh()
{
    // Keeps choose() from acting while the rows are rebuilt.
    m_refreshing = true;
    m_entries = videoLayoutDropdownEntries(m_choices, m_l10n);
    clear();
    for (const VideoLayoutDropdownEntry &entry : m_entries) {
        // One line: a name with line breaks in it would stretch the row.
        QString label = entry.label;
        label.replace(u'\n', u' ');
        addItem(label, entry.layout.id);
        setItemData(count() - 1, label, Qt::ToolTipRole);
    }
    // The current layout was walked too, so its id is found among the rows.
    setCurrentIndex(findData(m_choices.currentLayout().id));
    setEnabled(m_choices.isCompositionLoaded());
    m_refreshing = false;
}

void DesktopVideoLayoutDropdown::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    refresh();
}

void DesktopVideoLayoutDropdown::choose(int row)
{
    // Row -1 stands for no selection in a combo box.
    if (m_refreshing || row < 0 || row >= m_entries.size())
        return;
    const QString id = itemData(row).toString();
    if (id.isEmpty())
        return;
    for (const VideoLayoutDropdownEntry &entry : m_entries) {
        if (entry.layout.id == id) {
            // A copy: choosing can refresh this list while the choice is still read.
            const SessionVideoLayoutDocument chosen = entry.layout;
            m_choices.chooseLayout(chosen);
            return;
        }
    }
}

} // namespace quintrel
