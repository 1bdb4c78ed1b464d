/*
 * Asks before a session is deleted and turns the answer into a logged yes or no.
 * confirmDesktopSessionDelete shows the dialog and waits for it; the dialog takes its wording from
 * desktopSessionDeleteLines, which works from the session, the layout name and the footage counts
 * alone. The answer then passes through logDesktopSessionDeleteAnswer, which writes it to the log
 * and hands it back. Nothing is deleted here: the caller acts on the result.
 */
#include "apps/desktop/features/sessions/presentation/desktop_session_delete_dialog.h"

#include "apps/desktop/app/dialog_answer.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_wrapped_label.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {
constexpr int kDeleteBodyMaxWidth = 480;
constexpr int kDeleteLineGap = 8;
} // namespace

QStringList desktopSessionDeleteLines(const AppLocalizations &l10n, const SessionRecordingSummary &session,
    const std::optional<QString> &layoutName, const DesktopSessionFootage &footage)
{
    // With a layout name the two read as one phrase, "track · layout"; without one the track name
    // stands alone.
    const QString track = layoutName ? joinedIsolated({session.trackName, *layoutName}, QStringLiteral(" · "))
                                     : firstStrongIsolated(session.trackName);
    const QString date = firstStrongIsolated(
        formatLocaleDateSkeleton(session.startedAt.date(), QStringLiteral("yMMMd"), l10n.localeName()));
    QStringList lines {l10n.desktopDeleteSessionSummary(track, date, session.lapCount.value_or(0))};
    lines << (session.importSource ? l10n.desktopDeleteImportedSessionWarning() : l10n.desktopDeleteRecordedSessionWarning());
    // Unknown footage ends the list at three lines. The counts of unread footage are 0, so going
    // on would add neither footage line and the question would say nothing about clips.
    if (footage.unknown) {
        lines << l10n.desktopDeleteFootageUnknown();
        return lines;
    }
    // The counts decide whether a line appears and are not shown. With 2 copied clips and 1 linked
    // clip both lines follow, four in all; with 0 and 0 the list stays at two.
    if (footage.copiedClips > 0)
        lines << l10n.desktopDeleteRemovesCopiedFootage();
    if (footage.linkedClips > 0)
        lines << l10n.desktopDeleteKeepsLinkedFootage();
    return lines;
}

DesktopSessionDeleteDialog::DesktopSessionDeleteDialog(const AppLocalizations &l10n, const SessionRecordingSummary &session,
    const std::optional<QString> &layoutName, const DesktopSessionFootage &footage, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("desktop-session-delete-dialog"));
    setModal(true);
    setWindowTitle(l10n.deleteSessionQuestion());
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("desktop-session-delete-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    layout->addWidget(title);

    auto *body = new QWidget(this);
    body->setMaximumWidth(kDeleteBodyMaxWidth);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(kDeleteLineGap);
    const QStringList lines = desktopSessionDeleteLines(l10n, session, layoutName, footage);
    for (int i = 0; i < lines.size(); ++i) {
        auto *line = new DesktopWrappedLabel(lines[i], body);
        line->setObjectName(QStringLiteral("desktop-session-delete-line-%1").arg(i));
        line->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        if (i == 0)
            line->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
        bodyLayout->addWidget(line);
    }
    layout->addWidget(body);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(l10n.cancel(), this);
    cancel->setObjectName(QStringLiteral("desktop-session-delete-cancel"));
    cancel->setFlat(true);
    // Auto default is off on both buttons, so the dialog picks neither as its default button and
    // Enter pressed elsewhere in it does not confirm the deletion.
    cancel->setAutoDefault(false);
    auto *remove = new QPushButton(l10n.deleteAction(), this);
    remove->setObjectName(QStringLiteral("desktop-session-delete-confirm"));
    remove->setAutoDefault(false);
    remove->setProperty("variant", QStringLiteral("filled"));
    remove->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                              .arg(DesktopColors::of(DesktopColors::error).name(), DesktopColors::of(DesktopColors::onError).name()));
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, &QDialog::accept);
    cancel->setFocus();
}

bool logDesktopSessionDeleteAnswer(const SessionRecordingSummary &session, const DesktopSessionFootage &footage, bool confirmed)
{
    // When footageKnown is false, the two clip counts in the entry say nothing about the session.
    AppLog::of("desktop.session_delete")
        .info(confirmed ? QStringLiteral("Session deletion confirmed.") : QStringLiteral("Session deletion cancelled."),
            {{"session", session.id.toStdString()}, {"kind", session.importSource ? "imported" : "recorded"},
                {"copiedClips", footage.copiedClips}, {"linkedClips", footage.linkedClips},
                {"footageKnown", !footage.unknown}});
    return confirmed;
}

// The session and footage are taken by value because they are read again after the wait, when the
// caller's own may be gone. The texts in l10n are read while the dialog is built, before the wait.
QCoro::Task<bool> confirmDesktopSessionDelete(QWidget *parent, const AppLocalizations &l10n, SessionRecordingSummary session,
    std::optional<QString> layoutName, DesktopSessionFootage footage)
{
    const int answer = co_await showDialogForAnswer(new DesktopSessionDeleteDialog(l10n, session, layoutName, footage, parent));
    co_return logDesktopSessionDeleteAnswer(session, footage, answer == QDialog::Accepted);
}

} // namespace quintrel
