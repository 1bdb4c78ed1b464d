/*
 * Builds a tinted chip button whose click starts a coroutine that logs the surface, assembles a
 * dialog and waits until it closes. The badge keeps its own surface and catalogue because clicks
 * come long after construction.
 */
#include "apps/desktop/widgets/desktop_fast_export_badge.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopFastExportBadge::DesktopFastExportBadge(QString surface, const AppLocalizations &l10n, QWidget *parent)
    : QPushButton(l10n.desktopFastExportBadge(), parent)
    , m_surface(std::move(surface))
    , m_l10n(l10n)
{
    setObjectName(QStringLiteral("desktop-fast-export-badge"));
    setDesktopButtonVariant(this, "chip");
    // Push buttons inside a dialog are auto-default unless told otherwise, which would let Enter
    // trigger the chip from another field.
    setAutoDefault(false);
    const QColor primary = DesktopColors::of(DesktopColors::primary);
    setIcon(desktopIcon(QStringLiteral("bolt"), primary, 14));
    QPalette tinted = palette();
    tinted.setColor(QPalette::ButtonText, primary);
    setPalette(tinted);
    setToolTip(l10n.desktopFastExportTooltip());
    setAccessibleName(l10n.desktopFastExportTooltip());
    connect(this, &QPushButton::clicked, this, [this] {
        // A slot cannot await, so the task goes to a SharedFuture and nothing here waits for the
        // result. Passing window() parents the dialog to the top-level window rather than to the
        // chip.
        SharedFuture<>::fromTask(showDesktopFastExportExplanation(window(), m_l10n, m_surface));
    });
}

// The catalogue is read only before the co_await, so its reference need not outlive the
// suspension; the surface is taken by value.
QCoro::Task<> showDesktopFastExportExplanation(QWidget *parent, const AppLocalizations &l10n, QString surface)
{
    logbridge::write(LogLevel::debug, QStringLiteral("desktop.video_export"), QStringLiteral("Fast export explanation opened."),
                     Json {{"surface", toStd(surface)}});
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("desktop-fast-export-explanation"));
    dialog->setWindowTitle(l10n.desktopFastExportTitle());
    auto *column = new QVBoxLayout(dialog);
    // The wrapped body decides the height at a fixed width.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto *icon = new QLabel(dialog);
    icon->setPixmap(desktopIcon(QStringLiteral("bolt"), DesktopColors::of(DesktopColors::primary), 32).pixmap(32, 32));
    column->addWidget(icon);
    auto *title = new QLabel(l10n.desktopFastExportTitle(), dialog);
    title->setObjectName(QStringLiteral("desktop-fast-export-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    column->addWidget(title);
    auto *body = new QLabel(l10n.desktopFastExportExplanation(), dialog);
    body->setObjectName(QStringLiteral("desktop-fast-export-body"));
    body->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    body->setWordWrap(true);
    body->setFixedWidth(392);
    // A wrapped label's height depends on its width, so the height for 392 is set as the minimum
    // to keep the last lines from being cut. Text, font and wrapping must be set first, since the
    // result is computed from them.
    body->setMinimumHeight(body->heightForWidth(392));
    column->addWidget(body);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *close = new QPushButton(l10n.dialogClose(), dialog);
    close->setObjectName(QStringLiteral("desktop-fast-export-close"));
    // Accepting closes the dialog, which lets the await below finish.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    actions->addWidget(close);
    column->addLayout(actions);

    co_await openDialogUntilClosed(dialog);
}

} // namespace quintrel
