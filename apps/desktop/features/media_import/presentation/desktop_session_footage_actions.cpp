/*
 * Connects a session list's footage buttons to the shared footage services. Locating first
 * resolves the session's clips and goes on only if linked files are missing; the offline copy is
 * handed straight to the service. The button row starts hidden and shows itself once a detached
 * lookup finds linked footage. Each click asks for the selected session afresh, and the services
 * and the localization must outlive the row because its handlers keep pointers to them.
 */
#include "apps/desktop/features/media_import/presentation/desktop_session_footage_actions.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

namespace quintrel {

QCoro::Task<bool> locateSessionFootage(DesktopFootageServices &services, QString pickerTitle, SessionRecordingSummary session)
{
    // Uses the resolver without a null check, so a caller must have one. The row below meets this,
    // as its buttons appear only after the resolver has answered.
    const SessionVideoResolution resolution = co_await services.resolver->resolveFor(session);
    if (!resolution.hasMissingExternalVideo()) {
        AppLog::of("desktop.import").info(
            QStringLiteral("No linked footage of the session is missing; nothing to locate."), Json {{"sessionId", session.id}});
        co_return false;
    }
    co_return co_await services.footage->locateExternalVideo(session, pickerTitle, resolution.missingExternalPaths);
}

DesktopOfflineCopyRequest makeSessionFootageOffline(DesktopFootageServices &services, SessionRecordingSummary session)
{
    return services.footage->makeAvailableOffline(std::move(session), std::nullopt);
}

QWidget *createSessionFootageActions(QWidget *parent, LocalizationService *localization, DesktopFootageServices &services,
    std::function<std::optional<SessionRecordingSummary>()> selected, std::function<void(const QString &)> showMessage)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("desktop-sessions-footage-actions"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const AppLocalizations &l10n = localization->l10n();
    // The same action as the video page's locate, under the same name.
    auto *locate = new QPushButton(l10n.desktopVideoLocateFootage(), row);
    locate->setObjectName(QStringLiteral("desktop-sessions-locate-footage"));
    auto *offline = new QPushButton(l10n.desktopSessionsMakeAvailableOffline(), row);
    offline->setObjectName(QStringLiteral("desktop-sessions-make-offline"));
    layout->addWidget(locate);
    layout->addWidget(offline);
    layout->addStretch(1);
    // A pointer for the click handlers to copy, as they run long after this function has returned.
    DesktopFootageServices *footage = &services;
    // Only linked footage can move or be copied in: both wait for the session's clips and stay
    // hidden for a session without linked ones.
    locate->hide();
    offline->hide();
    // Visibility is decided once, for the session selected while the row is built. A later change
    // of selection does not run this lookup again.
    if (const auto session = selected(); session && services.resolver) {
        // The lambda captures nothing on purpose: parameters are copied into the coroutine's
        // frame, while captures would die with the temporary lambda at the first suspension. The
        // guarded pointers turn null if the buttons are destroyed during the lookup.
        startDetached([](QPointer<QPushButton> locate, QPointer<QPushButton> offline,
                          LinkStoreSessionVideoClipResolver *resolver, SessionRecordingSummary session) -> QCoro::Task<> {
            int linked = 0;
            try {
                const SessionVideoResolution resolution = co_await resolver->resolveFor(std::move(session));
                linked = resolution.externalCount;
            } catch (...) {
                co_return; // an unreadable clip list offers neither
            }
            if (linked > 0 && locate && offline) {
                locate->show();
                offline->show();
            }
        }(locate, offline, services.resolver, *session));
    }
    QObject::connect(locate, &QPushButton::clicked, row, [footage, localization, selected] {
        // The session is passed by value, so the coroutine keeps its own copy after this handler
        // returns. Its result is dropped here.
        if (const auto session = selected())
            SharedFuture<bool>::fromTask(
                locateSessionFootage(*footage, localization->l10n().desktopVideoLocateFootage(), *session));
    });
    QObject::connect(offline, &QPushButton::clicked, row, [footage, localization, selected, showMessage] {
        const auto session = selected();
        if (!session)
            return;
        // A refusal changes nothing on screen: say why, in the video page's words.
        using Kind = DesktopOfflineCopyRequest::Kind;
        // Only the two refusals below lead to a message; any other kind passes silently.
        const Kind kind = makeSessionFootageOffline(*footage, *session).kind;
        if (showMessage && kind == Kind::alreadyQueued)
            showMessage(localization->l10n().desktopVideoCopyAlreadyQueued());
        else if (showMessage && kind == Kind::busy)
            showMessage(localization->l10n().desktopVideoCopyBusy());
    });
    // The row is the context object, so this connection ends with it and the handler cannot reach
    // deleted buttons.
    QObject::connect(localization, &LocalizationService::catalogueChanged, row, [locate, offline, localization] {
        locate->setText(localization->l10n().desktopVideoLocateFootage());
        offline->setText(localization->l10n().desktopSessionsMakeAvailableOffline());
    });
    return row;
}

} // namespace quintrel
