#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

class QLabel;
class QToolButton;

namespace quintrel {

class AppLocalizations;

// How the app's theme draws the notice: its warning glyph (the tertiary accent, kIconSize
// square) and the line form's text font (the small body style; the text takes the muted tone).
struct UnrecordedOverlayChannelsNoticeLook {
    QIcon warning;
    QFont lineFont;
};

// Warns that readouts of the chosen layout stay blank because the session did not record
// their channels. Compact: a warning button whose tooltip and accessible name carry the text.
// Line: the icon and the wrapping text. With no channels it takes no space.
class UnrecordedOverlayChannelsNotice final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 20;
    static constexpr int kLineGap = 8;

    UnrecordedOverlayChannelsNotice(const AppLocalizations &l10n, QStringList channelIds, bool compact,
        const QString &key, const UnrecordedOverlayChannelsNoticeLook &look, QWidget *parent = nullptr);

    // The sentence, then one channel name per line.
    static QString messageFor(const QStringList &channelIds, const AppLocalizations &l10n);

    void setChannelIds(QStringList channelIds);
    // A language change: the sentence and the channel names in the new catalogue.
    void setLocalizations(const AppLocalizations &l10n);
    const QStringList &channelIds() const { return m_channelIds; }
    QToolButton *button() const { return m_button; }
    QLabel *line() const { return m_text; }

private:
    void refresh();

    HeldCatalogue m_l10n;
    QStringList m_channelIds;
    bool m_compact;
    bool m_hiddenForNoChannels = false;
    QToolButton *m_button = nullptr;
    QWidget *m_row = nullptr;
    QLabel *m_text = nullptr;
};

} // namespace quintrel
