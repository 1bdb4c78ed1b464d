#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QSet>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QScrollBar;

namespace quintrel {

class AppLocalizations;

// The colour roles the cards use; the host fills them from its theme.
struct SessionVideoClipSelectorColours {
    QColor primary;
    QColor outline;
    QColor onSurfaceVariant;
    QColor tertiary; // the secondary colour where a theme has none
    QColor error;

    bool operator==(const SessionVideoClipSelectorColours &) const = default;
};

struct SessionVideoClipSelectorInputs {
    // One representative segment per clip group that can be synchronised, in workspace order.
    QList<SessionVideoSegment> clips;
    // Every video segment of the session: the detail lines, and the clips' numbers.
    QList<SessionVideoSegment> allSegments;
    QStringList clipOrder;
    std::optional<QString> selectedClipGroupId;
    std::function<SessionVideoClipSyncStatus(const SessionVideoSegment &)> statusOf;
    // Whether an unsynced clip has an offset in effect, which reads as not verified.
    std::function<bool(const SessionVideoSegment &)> offsetUnverifiedOf;
    std::function<void(const SessionVideoSegment &)> onClipChosen;
    QList<SessionAudioTrack> audioTracks;
    std::optional<QString> selectedAudioTrackId;
    std::function<void(const SessionAudioTrack &)> onAudioTrackChosen;
    QSet<QString> missingAudioTrackIds;
    // False while a sync offset is being saved.
    bool enabled = true;
    double textScale = 1;
    SessionVideoClipSelectorColours colours;
    QIcon clipIcon;
    QIcon audioIcon;
};

// How a status line looks.
struct SessionVideoClipStatusStyle {
    QColor colour;
    QString text;
    QString tone; // "primary", "muted", "tertiary" or "error"

    bool operator==(const SessionVideoClipStatusStyle &) const = default;
};

// An unsynced clip with an offset nothing verified reads "Not verified" in the muted colour, as the
// video page's header names it.
SessionVideoClipStatusStyle sessionVideoClipStatusStyle(SessionVideoClipSyncStatus status,
    const SessionVideoClipSelectorColours &colours, const AppLocalizations &l10n, bool offsetUnverified = false);

// The index among the clips of the first one of the selected group; 0 when none is.
int sessionVideoClipSelectorIndex(const QList<SessionVideoSegment> &clips, const std::optional<QString> &selected);

// 72 + 44 x clamp(textScale - 1, 0, 1).
int sessionVideoClipListHeight(double textScale);

// The strip of clip cards, then audio cards, at the top of the sync workspace. It keeps no
// selection of its own: it shows the one it is given and reports choices through callbacks.
// Arrows, Home and End move among the clip cards (mirrored right to left).
class SessionVideoClipSelector final : public QWidget {
public:
    // A standard card and the gap after it; a card widens where its status would be cut.
    static constexpr int kItemExtent = 158;
    static constexpr int kCardWidth = 150;
    static constexpr int kScrollBarHeight = 12;

    SessionVideoClipSelector(SessionVideoClipSelectorInputs inputs, const AppLocalizations &l10n, QWidget *parent = nullptr);
    ~SessionVideoClipSelector() override;

    // The workspace builds the selector anew: new inputs never scroll the strip.
    void setInputs(SessionVideoClipSelectorInputs inputs);
    void setLocalizations(const AppLocalizations &l10n);
    const SessionVideoClipSelectorInputs &inputs() const { return m_inputs; }

    int keyboardSelectionIndex() const { return m_keyboardIndex; }
    QScrollArea *list() const { return m_list; }
    QScrollBar *scrollBar() const { return m_bar; }
    QString labelFor(int index) const;
    void scrollToIndex(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    class Card;

    // Where the card of that index begins in the strip.
    int cardStart(int index) const;

    void rebuild();
    void applyEnabled();
    bool handleKey(QKeyEvent *event);

    SessionVideoClipSelectorInputs m_inputs;
    HeldCatalogue m_l10n;
    int m_keyboardIndex = 0;
    QScrollArea *m_list;
    QScrollBar *m_bar;
    QWidget *m_strip;
    QHBoxLayout *m_cards;
};

} // namespace quintrel
