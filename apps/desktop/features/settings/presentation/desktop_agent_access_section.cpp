/*
 * Builds the settings group that switches the local agent server on and off, copies its connection
 * details and replaces its key. The widgets are created once in the constructor; afterwards
 * rebuild() reads the whole state from DesktopAgentAccess and applies it in place, whether called
 * by the access listener, by retranslate() or after a failed switch. The switch and the replace
 * button start coroutines that nobody awaits and that may outlive the section. Both copy buttons
 * go through copy(), which uses the clipboard helper of the diagnostic log page.
 */
#include "apps/desktop/features/settings/presentation/desktop_agent_access_section.h"

#include "apps/desktop/features/settings/presentation/desktop_diagnostic_log_page.h"
#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

constexpr int kAgentBlockIndent = 16;
constexpr int kAgentFailureGap = 8;

// centreControl stays off for the enable row and is on for the three rows of the connect block.
DesktopSettingRow *agentSettingRow(const QString &objectName, const QString &title, const QString &description, QWidget *control,
    QWidget *parent, bool centreControl = false)
{
    DesktopSettingRow::Options options;
    options.centreControl = centreControl;
    auto *row = new DesktopSettingRow(title, description, control, options, parent);
    row->setObjectName(objectName);
    return row;
}

} // namespace

// With address A and key K the result is the line "A" followed by the line "Authorization: Bearer
// K". It holds the key in plain text, so it must not be logged or shown.
QString desktopAgentAccessManualText(const QString &address, const QString &accessKey)
{
    return address + QStringLiteral("\nAuthorization: Bearer ") + accessKey;
}

DesktopAgentAccessSection::DesktopAgentAccessSection(
    const AppLocalizations &l10n, DesktopAgentAccess &access, ShowMessage showMessage, QWidget *parent)
    : QWidget(parent), m_l10n(l10n), m_access(access), m_showMessage(std::move(showMessage))
{
    setObjectName(QStringLiteral("desktop-settings-agent-access"));
    auto *layout = new QVBoxLayout(this);
    // The rows bring their own padding, as in the other groups.
    layout->setContentsMargins(0, 0, 0, 0);
    m_switch = new QCheckBox;
    m_switch->setObjectName(QStringLiteral("desktop-settings-agent-access-switch"));
    m_switch->setAccessibleName(l10n.agentAccessEnable());
    m_enableRow = agentSettingRow(QStringLiteral("desktop-settings-agent-access-row"), l10n.agentAccessEnable(),
        l10n.agentAccessEnableDescription(), m_switch, this);
    layout->addWidget(m_enableRow);
    // clicked is emitted for the user's own action and not for setChecked, so rebuild() cannot
    // start a switch. The box has already flipped by then, and rebuild() sets it to the service's
    // state.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) { switchTo(on); });

    m_failure = new QLabel(this);
    m_failure->setObjectName(QStringLiteral("desktop-settings-agent-access-failure"));
    m_failure->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_failure->setWordWrap(true);
    QPalette failurePalette = m_failure->palette();
    failurePalette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::error));
    m_failure->setPalette(failurePalette);
    m_failure->setContentsMargins(0, kAgentFailureGap, 0, 0);
    layout->addWidget(m_failure);

    // One container for the connect, manual and replace rows, so that rebuild() shows or hides
    // them together.
    m_connect = new QWidget(this);
    auto *block = new QVBoxLayout(m_connect);
    block->setContentsMargins(kAgentBlockIndent, 0, 0, 0);
    auto *copyPrompt = new QPushButton(l10n.agentAccessCopyPrompt());
    m_copyPrompt = copyPrompt;
    copyPrompt->setObjectName(QStringLiteral("desktop-settings-agent-access-copy-prompt"));
    copyPrompt->setProperty("variant", QStringLiteral("filled"));
    auto *copyAddress = new QPushButton(l10n.agentAccessCopy());
    m_copyAddress = copyAddress;
    copyAddress->setObjectName(QStringLiteral("desktop-settings-agent-access-copy-address"));
    copyAddress->setProperty("variant", QStringLiteral("outlined"));
    m_replace = new QPushButton(l10n.agentAccessReplaceKeyAction());
    m_replace->setObjectName(QStringLiteral("desktop-settings-agent-access-replace-key"));
    m_replace->setProperty("variant", QStringLiteral("outlined"));
    m_connectRow = agentSettingRow(QStringLiteral("desktop-settings-agent-access-connect-row"), l10n.agentAccessConnect(),
        l10n.agentAccessConnectDescription(), copyPrompt, m_connect, true);
    m_manualRow = agentSettingRow(QStringLiteral("desktop-settings-agent-access-manual-row"), l10n.agentAccessConnectManual(),
        l10n.agentAccessConnectManualDescription(), copyAddress, m_connect, true);
    m_replaceRow = agentSettingRow(QStringLiteral("desktop-settings-agent-access-replace-row"), l10n.agentAccessReplaceKey(),
        l10n.agentAccessReplaceKeyDescription(), m_replace, m_connect, true);
    block->addWidget(m_connectRow);
    block->addWidget(m_manualRow);
    block->addWidget(m_replaceRow);
    layout->addWidget(m_connect);
    // The key is read at the moment of copying, so a replaced key is never copied stale.
    connect(copyPrompt, &QPushButton::clicked, this, [this] {
        copy(m_l10n->agentAccessConnectPrompt(m_access.address(), m_access.accessKey(), m_access.claudeCodeCommand()),
            QStringLiteral("agent_access_prompt"), m_l10n->agentAccessPromptCopied());
    });
    connect(copyAddress, &QPushButton::clicked, this, [this] {
        copy(desktopAgentAccessManualText(m_access.address(), m_access.accessKey()), QStringLiteral("agent_access_address"),
            m_l10n->agentAccessCopied());
    });
    connect(m_replace, &QPushButton::clicked, this, [this] { replaceKey(); });
    m_subscription = m_access.addListener([this] { rebuild(); });
    // Applies the current state once by hand: until then the failure line, the block's visibility
    // and the enabled controls do not reflect the service.
    rebuild();
}

void DesktopAgentAccessSection::retranslate(const AppLocalizations &l10n)
{
    // Replaced first, because rebuild() at the end takes the failure text from m_l10n. The other
    // texts were set in the constructor, so a text added there needs its line here as well.
    m_l10n = l10n;
    m_switch->setAccessibleName(l10n.agentAccessEnable());
    m_enableRow->setTexts(l10n.agentAccessEnable(), l10n.agentAccessEnableDescription());
    m_connectRow->setTexts(l10n.agentAccessConnect(), l10n.agentAccessConnectDescription());
    m_manualRow->setTexts(l10n.agentAccessConnectManual(), l10n.agentAccessConnectManualDescription());
    m_replaceRow->setTexts(l10n.agentAccessReplaceKey(), l10n.agentAccessReplaceKeyDescription());
    m_copyPrompt->setText(l10n.agentAccessCopyPrompt());
    m_copyAddress->setText(l10n.agentAccessCopy());
    m_replace->setText(l10n.agentAccessReplaceKeyAction());
    rebuild();
}

void DesktopAgentAccessSection::rebuild()
{
    {
        // Keeps the switch from emitting signals while it is only being brought in line with the
        // service.
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(m_access.enabled());
    }
    // A control disabled under the keyboard hands its focus on, and the page scrolls to whatever
    // takes it: the section holds the focus meanwhile and gives it back.
    const bool busy = m_access.busy();
    // Must be read before the controls are disabled, as disabling takes the focus away. On a
    // further rebuild while still busy neither has it, held is null, and m_heldFocus keeps the
    // control from the first time.
    QWidget *held = m_switch->hasFocus() ? static_cast<QWidget *>(m_switch) : m_replace->hasFocus() ? m_replace : nullptr;
    if (busy && held) {
        m_heldFocus = held;
        // Click focus lets the section hold the focus without becoming a Tab stop.
        setFocusPolicy(Qt::ClickFocus);
        setFocus(Qt::OtherFocusReason);
    }
    m_switch->setEnabled(!busy);
    // A failed start takes precedence over a failed save; with neither, the text is empty and the
    // label is hidden.
    const QString failure = m_access.startFailed() ? m_l10n->agentAccessStartFailed()
        : m_access.saveFailed()                    ? m_l10n->agentAccessSaveFailed()
                                                   : QString();
    m_failure->setText(failure);
    m_failure->setVisible(!failure.isEmpty());
    // Follows running, not enabled: a server that is switched on but did not start shows no
    // connect rows.
    m_connect->setVisible(m_access.running());
    m_replace->setEnabled(!busy);
    // Comes after the controls are enabled and shown again, since a disabled or hidden widget
    // cannot take the focus. If the user has moved the focus elsewhere, hasFocus() is false and it
    // is left there. The replace button may have been hidden meanwhile, hence the visibility test.
    if (!busy && m_heldFocus) {
        QWidget *back = m_heldFocus;
        m_heldFocus = nullptr;
        if (hasFocus() && back->isVisible())
            back->setFocus(Qt::OtherFocusReason);
        setFocusPolicy(Qt::NoFocus);
    }
    // The rows above change the section's height; the settings group places it again.
    updateGeometry();
}

void DesktopAgentAccessSection::copy(const QString &text, const QString &operation, const QString &success)
{
    // As it is: the prompt and the header are data for an agent, the key included.
    copyTextToClipboard(text, success, m_l10n->agentAccessCopyFailed(), m_showMessage, operation, m_clipboard);
}

QCoro::Task<> DesktopAgentAccessSection::switchTo(bool on)
{
    // The section may be destroyed while the service works, so the message function and text are
    // copied before the await and self is tested before it is used.
    const QPointer<DesktopAgentAccessSection> self(this);
    const ShowMessage showMessage = m_showMessage;
    const QString failed = m_l10n->agentAccessStartFailed();
    try {
        co_await m_access.setEnabled(on);
    } catch (...) {
        // The failure is told, not lost, and the switch shows the service's state again.
        AppLog::of("settings").warning(QStringLiteral("Could not change agent access."),
            {{"enabled", on}, {"errorType", logbridge::failureTypeName(std::current_exception()).toStdString()}});
        // The text speaks of a failed start, so it is shown only when switching on; switching off
        // just logs and restores the switch.
        if (on && showMessage)
            showMessage(failed);
        if (self)
            self->rebuild();
    }
}

QCoro::Task<> DesktopAgentAccessSection::replaceKey()
{
    // After the await only these local copies are used, so the section may be gone by then.
    const ShowMessage showMessage = m_showMessage;
    const QString done = m_l10n->agentAccessKeyReplaced();
    co_await m_access.replaceToken();
    if (showMessage)
        showMessage(done);
}

} // namespace quintrel
