/*
 * Turns the state of a session's linked footage into a box with a heading, actions or progress,
 * and an error line. A free function chooses the wording; the widget draws it and redraws itself
 * whenever the importer or the footage service notifies. The inputs are set once in the
 * constructor, so a notification refreshes what is asked of the importer (busy, progress, error),
 * while a changed resolution needs a new box.
 */
#include "apps/desktop/features/media_import/presentation/desktop_linked_video_status.h"

#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_import_progress.h"
#include "apps/desktop/features/session_video/session_video_missing_footage_texts.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

// The reason picks title, description and icon together; clips that still play then replace the
// description alone. With a drive labelled CARD1 unplugged and one clip playing, the title still
// names CARD1 while the description speaks of some files being unavailable.
DesktopLinkedVideoStatusTexts desktopLinkedVideoStatusTexts(const SessionVideoResolution &resolution, const AppLocalizations &l10n)
{
    DesktopLinkedVideoStatusTexts texts;
    if (resolution.missingGroups.isEmpty())
        return {QString(), l10n.desktopVideoExternalAvailable(), QStringLiteral("link")};
    const std::optional<LinkedFootageUnavailability> leading = resolution.unavailabilityOf(resolution.missingGroups);
    // Missing groups may come without a leading reason; a default-constructed one stands in so
    // that the switch still has something to choose by.
    const LinkedFootageUnavailability reason = leading.value_or(LinkedFootageUnavailability {});
    switch (reason.reason) {
    case LinkedFootageUnavailableReason::permissionDenied:
        texts = {l10n.desktopVideoFootageAccessNeeded(), l10n.desktopVideoFootageInUseDescription(), QStringLiteral("lock_outline")};
        break;
    case LinkedFootageUnavailableReason::volumeMissing:
        // An absent label and an empty one both take the unnamed wording, so no sentence appears
        // with a gap for the name. The label is isolated because its script may run in the other
        // direction from the sentence around it.
        if (reason.volumeLabel && !reason.volumeLabel->isEmpty())
            texts = {l10n.desktopVideoNamedDriveDisconnected(firstStrongIsolated(*reason.volumeLabel)),
                l10n.desktopVideoNamedDriveDisconnectedDescription(), QStringLiteral("usb_off")};
        else
            texts = {l10n.desktopVideoDriveDisconnected(), l10n.desktopVideoDriveDisconnectedDescription(), QStringLiteral("usb_off")};
        break;
    case LinkedFootageUnavailableReason::fileMissing:
    // Shares its texts with a missing file, so a reason without a case of its own still gets a
    // title and an icon.
    default:
        texts = {l10n.desktopVideoFootageNotFound(), l10n.desktopVideoFootageNotFoundDescription(), QStringLiteral("search_off")};
        break;
    }
    // Has to follow the switch, which assigns all three texts and would overwrite this
    // description.
    if (!resolution.clips.isEmpty())
        texts.description = l10n.desktopVideoSomeFilesUnavailable();
    return texts;
}

DesktopLinkedVideoStatus::DesktopLinkedVideoStatus(Inputs inputs, LocalizationService &localization, QWidget *parent)
    : QFrame(parent)
    , m_inputs(std::move(inputs))
    , m_localization(localization)
{
    setObjectName(QStringLiteral("desktop-linked-video-status"));
    // Rounded, outlined and read as one group.
    setProperty("card", true);
    setFrameShape(QFrame::StyledPanel);
    // Read from m_inputs, since the parameter has already been moved from. The title is empty when
    // nothing is missing; the description then names the group for screen readers.
    const DesktopLinkedVideoStatusTexts named = desktopLinkedVideoStatusTexts(m_inputs.resolution, m_localization.l10n());
    setAccessibleName(named.title.isEmpty() ? named.description : named.title);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(8);
    // Added after the column exists, because rebuild() writes into it.
    if (m_inputs.importer)
        m_importerChanges = m_inputs.importer->addListener([this] { rebuild(); });
    if (m_inputs.footage)
        m_footageChanges = m_inputs.footage->addListener([this] { rebuild(); });
    rebuild();
}

// Both listeners capture this, so they are cancelled before any member or child widget goes away.
DesktopLinkedVideoStatus::~DesktopLinkedVideoStatus()
{
    m_importerChanges.cancel();
    m_footageChanges.cancel();
}

// Makes every row anew and keeps no pointers to them; clearing the column first is what stops each
// notification from adding a second heading below the old one.
void DesktopLinkedVideoStatus::rebuild()
{
    clearLayoutForRebuild(m_column);
    const AppLocalizations &l10n = m_localization.l10n();
    const DesktopLinkedVideoStatusTexts texts = desktopLinkedVideoStatusTexts(m_inputs.resolution, l10n);
    const QString &sessionId = m_inputs.session.id;

    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("desktop-linked-video-icon"));
    // Keeps the icon's name readable on the label, which the pixmap alone does not give.
    icon->setProperty("icon", texts.icon);
    icon->setPixmap(desktopIconPixmap(texts.icon, palette().color(QPalette::WindowText), DesktopMetrics::iconSize));
    heading->addWidget(icon, 0, Qt::AlignTop);
    auto *words = new QVBoxLayout;
    words->setSpacing(2);
    auto *title = new QLabel(texts.title, this);
    title->setObjectName(QStringLiteral("desktop-linked-video-title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont semibold = title->font();
    semibold.setWeight(QFont::DemiBold);
    title->setFont(semibold);
    // A hidden label takes neither height nor spacing in the layout, so the description moves up
    // to the top.
    title->setVisible(!texts.title.isEmpty());
    auto *description = new QLabel(texts.description, this);
    description->setObjectName(QStringLiteral("desktop-linked-video-description"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setProperty("tone", QStringLiteral("muted"));
    words->addWidget(title);
    words->addWidget(description);
    // The missing files by name: what to look for on a card or a drive.
    const QString files = sessionVideoMissingFilesText(l10n, m_inputs.resolution.missingFileNames());
    if (!files.isEmpty()) {
        auto *named = new QLabel(files, this);
        named->setObjectName(QStringLiteral("desktop-linked-video-files"));
        // File names are shown literally: one like "lap<b>1.mp4" must not be taken for markup.
        named->setTextFormat(Qt::PlainText);
        named->setWordWrap(true);
        named->setProperty("tone", QStringLiteral("muted"));
        words->addWidget(named);
    }
    heading->addLayout(words, 1);
    m_column->addLayout(heading);

    // True only with an importer present, which the progress branch below relies on when it calls
    // the importer without a check of its own.
    const bool importing = m_inputs.importer && m_inputs.importer->isBusyFor(sessionId);
    const bool disabled = m_inputs.busy || importing;
    if (importing) {
        auto *progress = new DesktopImportProgress(this);
        // The bar is created again on each notification, so it is presented once, with the stage
        // worded as for a folder import.
        progress->present(l10n, m_inputs.importer->progressFor(sessionId), DesktopImportSource::folder);
        m_column->addWidget(progress);
    } else if (m_inputs.importer || m_inputs.actions.removeLink || m_inputs.actions.copy) {
        auto *row = new DesktopWrapRow(Qt::AlignLeading, 8, 4, this);
        // Adds one button to the row. The captures by reference are fine because the helper is
        // called only within this block; the click handler outlives it and therefore copies the
        // action.
        const auto button = [&](const char *key, const QString &text, const char *iconName, const char *variant,
                                const std::function<void()> &action) {
            auto *pressed = new QPushButton(text, row);
            pressed->setObjectName(QString::fromLatin1(key));
            pressed->setIcon(desktopIcon(QString::fromLatin1(iconName), palette().color(QPalette::ButtonText),
                DesktopMetrics::buttonIconSize));
            setDesktopButtonVariant(pressed, variant);
            // A button whose action is empty stays visible but greyed, as does every button while
            // the owner reports itself busy.
            pressed->setEnabled(!disabled && bool(action));
            connect(pressed, &QPushButton::clicked, this, [action] {
                if (action)
                    action();
            });
            row->addItem(pressed);
        };
        // Copying is offered only when no group is missing; otherwise the choices are to retry or
        // to locate the footage.
        if (m_inputs.resolution.missingGroups.isEmpty()) {
            if (m_inputs.actions.copy)
                button("desktop-linked-video-copy", l10n.desktopVideoCopyToQuintrel(), "download_for_offline", "outlined",
                    m_inputs.actions.copy);
        } else {
            button("desktop-linked-video-retry", l10n.retryAction(), "refresh", "filled", m_inputs.actions.retry);
            // Locating is offered only with an importer; retry needs none and is shown either way.
            if (m_inputs.importer)
                button("desktop-linked-video-locate", l10n.desktopVideoLocateFootage(), "folder_open", "outlined",
                    m_inputs.actions.locate);
        }
        // Removing the link does not depend on whether files are missing, so it ends the row in
        // both cases.
        if (m_inputs.actions.removeLink)
            button("desktop-linked-video-remove", l10n.desktopVideoRemoveLink(), "link_off", "", m_inputs.actions.removeLink);
        m_column->addWidget(row);
    }

    // An error implies an importer, so the failure text below can ask it for the unreadable files
    // without another check.
    const std::optional<DesktopImportError> error =
        m_inputs.importer ? m_inputs.importer->errorFor(sessionId) : std::nullopt;
    // Picked files it could not read are named under the player, where they were picked, while
    // footage plays there.
    const bool refusalUnderPlayer = error == DesktopImportError::pickedFileUnavailable && !m_inputs.resolution.clips.isEmpty();
    // Stands outside the branches above, so an error can appear below the progress as well as
    // below the buttons. With no clip playing, a refused pick is reported here; with one playing,
    // this line is left out for that error alone.
    if (error && !refusalUnderPlayer) {
        auto *line = new QLabel(desktopImportFailureText(l10n, *error, m_inputs.importer->unreadableFor(sessionId)), this);
        line->setObjectName(QStringLiteral("desktop-linked-video-error"));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setProperty("tone", QStringLiteral("error"));
        m_column->addWidget(line);
    }
}

} // namespace quintrel
