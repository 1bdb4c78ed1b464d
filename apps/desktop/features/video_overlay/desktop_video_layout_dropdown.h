#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QComboBox>

namespace quintrel {

class AppLocalizations;

// What the layout dropdown reads of a session's video view model, and the one call it makes.
class SessionVideoLayoutChoices {
public:
    virtual ~SessionVideoLayoutChoices() = default;
    // All of the footage's orientation.
    virtual SessionVideoLayoutDocument defaultLayoutForFootage() const = 0;
    virtual QList<SessionVideoLayoutDocument> builtInLayoutsForFootage() const = 0;
    virtual QList<SessionVideoLayoutDocument> userLayoutsForFootage() const = 0;
    virtual SessionVideoLayoutDocument currentLayout() const = 0;
    virtual bool isCompositionLoaded() const = 0;
    // Not awaited by the dropdown; refusals and failures are the view model's.
    virtual void chooseLayout(const SessionVideoLayoutDocument &layout) = 0;
};

struct VideoLayoutDropdownEntry {
    QString label;
    SessionVideoLayoutDocument layout;

    bool operator==(const VideoLayoutDropdownEntry &) const = default;
};

// Default, built-ins, own layouts, then the current one; an id met again keeps its first place
// and takes the later document.
QList<VideoLayoutDropdownEntry> videoLayoutDropdownEntries(const SessionVideoLayoutChoices &choices, const AppLocalizations &l10n);

// Picks the overlay layout of the session being watched. Keeps no state of its own: refresh()
// reads the choices again, as the embedding screen does on every change of its view model.
class DesktopVideoLayoutDropdown final : public QComboBox {
    Q_OBJECT
public:
    DesktopVideoLayoutDropdown(SessionVideoLayoutChoices &choices, const AppLocalizations &l10n, const QString &key,
        QWidget *parent = nullptr);

    void refresh();
    // A language change: the default's and the built-ins' names in the new catalogue.
    void setLocalizations(const AppLocalizations &l10n);

private:
    void choose(int row);

    SessionVideoLayoutChoices &m_choices;
    HeldCatalogue m_l10n;
    QList<VideoLayoutDropdownEntry> m_entries;
    bool m_refreshing = false;
};

} // namespace quintrel
