/*
 * Builds the sync details dialog and turns the auto-sync controller's state into its texts, icons
 * and buttons. Free functions do the deciding: one derives a row's view from the controller,
 * another words and colours an outcome, and the row widgets merely display the result. The dialog
 * listens to the controller and the notice, and either one triggers refresh(), which rereads the
 * inputs and pushes a new view into each row. Clicks travel the other way, through callbacks in
 * the inputs, and their effect becomes visible at a later refresh. Showing and hiding the dialog
 * also takes and releases the wake lock and moves the keyboard focus in and back out.
 */
#include "apps/desktop/features/video_sync/presentation/session_video_sync_details_dialog.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"
#include "quintrel_core/platform/screen_wake_lock.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtGui/QShowEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quintrel {
namespace {

// Width limit for the text of both dialogs here. The details dialog derives its other widths from
// it: 544 for the scroll area (+24) and 568 for the first window size (+48).
constexpr int kSyncDetailsMaxWidth = 520;

// The theme has no outline role of its own: the variant text colour, toned down.
QColor syncOutlineColor()
{
    return DesktopColors::tint(DesktopColors::onSurfaceVariant, 0.55);
}

// Starts a task that nobody waits for. The task moves into the coroutine's own parameter, which
// lives in the coroutine frame until the wait ends, and the lambda captures nothing, so the
// temporary closure may go at once.
void syncDetailsStartDetached(QCoro::Task<> task)
{
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

// "+1.500s"
QString syncOffsetSecondsText(qint64 ms)
{
    // The sign is written apart from the digits because whole seconds alone would lose it: -42 ms
    // gives 42 / 1000 = 0 and 42 % 1000 = 42, padded to three places, so "-0.042s". Zero counts as
    // positive and reads "+0.000s".
    const qint64 a = std::llabs(ms);
    return (ms < 0 ? QStringLiteral("-") : QStringLiteral("+")) + QString::number(a / 1000) + QLatin1Char('.')
        + QStringLiteral("%1").arg(a % 1000, 3, 10, QLatin1Char('0')) + QLatin1Char('s');
}

// Methods whose finding is worded as an estimate. The presentation asks this before it looks at
// applied or confidence, so these never get the check mark of a detected offset.
bool isEstimatingSyncMethod(VideoAutoSyncMethod method)
{
    return method == VideoAutoSyncMethod::captureWindow || method == VideoAutoSyncMethod::recordingClock
        || method == VideoAutoSyncMethod::loudness || method == VideoAutoSyncMethod::phoneClock;
}

QString syncUnavailableText(std::optional<VideoAutoSyncUnavailableReason> reason, const QString &name,
                            const AppLocalizations &l10n)
{
    // An outcome without a reason gets the same general sentence as an unsupported method.
    if (!reason)
        return l10n.videoSyncMethodUnavailable(name);
    switch (*reason) {
    case VideoAutoSyncUnavailableReason::noSlates:
        return l10n.videoSyncMethodNoSlates(name);
    case VideoAutoSyncUnavailableReason::noEngineRevs:
        return l10n.videoSyncMethodNoEngineRevs(name);
    case VideoAutoSyncUnavailableReason::noEmbeddedGps:
        return l10n.videoSyncMethodNoEmbeddedGps(name);
    case VideoAutoSyncUnavailableReason::noSessionGps:
        return l10n.videoSyncMethodNoSessionGps(name);
    case VideoAutoSyncUnavailableReason::noAnchor:
        return l10n.videoSyncMethodNoAnchor(name);
    case VideoAutoSyncUnavailableReason::noTimecode:
        return l10n.videoSyncMethodNoTimecode(name);
    case VideoAutoSyncUnavailableReason::timecodeOutsideSession:
        return l10n.videoSyncMethodTimecodeOutsideSession(name);
    case VideoAutoSyncUnavailableReason::noSpeedOrRevs:
        return l10n.videoSyncMethodNoSpeedOrRevs(name);
    case VideoAutoSyncUnavailableReason::shortRecording:
        return l10n.videoSyncMethodShortRecording(name);
    case VideoAutoSyncUnavailableReason::noSyncedClip:
        return l10n.videoSyncMethodNoSyncedClip(name);
    case VideoAutoSyncUnavailableReason::phoneClipPlacedAtFirstFrame:
        return l10n.videoSyncMethodPhoneClipNotUsed(name);
    // Leaves the switch for the general sentence below. With no default label, a compiler that
    // warns about switches can point out a newly added reason that has no text here.
    case VideoAutoSyncUnavailableReason::unsupported:
        break;
    }
    return l10n.videoSyncMethodUnavailable(name);
}

QLabel *syncDetailsText(const QString &text, DesktopTextRole role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text so that QLabel does not guess the format: a name or message containing
    // "<" is shown as written instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(DesktopTheme::font(role));
    label->setWordWrap(true);
    return label;
}

QString syncColorStyle(const QColor &color)
{
    // HexArgb writes #AARRGGBB, which keeps the alpha of a toned-down colour; the plain #RRGGBB
    // name would drop it.
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

QLabel *syncIconLabel(const QString &icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(desktopIcon(icon, color, size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// Gives a control the keyboard once its window is active, as by Tab, so that the ring shows
// where the keyboard is: a window shown or raised again takes its focus back on activation.
class SyncFocusOnActivation final : public QObject {
public:
    // Asks for the focus at once, which in an inactive window makes the control that window's
    // focus widget. If the window is not active yet, a helper stays behind to ask again on
    // activation. A null control is ignored.
    static void give(QWidget *control)
    {
        if (!control)
            return;
        control->setFocus(Qt::TabFocusReason);
        if (!control->isActiveWindow())
            new SyncFocusOnActivation(control);
    }

protected:
    // Works once: the first activation or the hiding of the window ends the helper. It uses
    // deleteLater() because the object is still running its own filter, and it passes the result
    // of the base filter on, so the window handles the event as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate) {
            // The control may have been hidden or deleted between the request and the activation;
            // then the focus stays where the window puts it.
            if (m_control && m_control->isVisible())
                m_control->setFocus(Qt::TabFocusReason);
            deleteLater();
        } else if (event->type() == QEvent::Hide && watched == m_window) {
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The control is the parent, so a helper still waiting goes away with it, and Qt drops the
    // event filter of a destroyed object. The constructor is private: give() is the way to make
    // one.
    explicit SyncFocusOnActivation(QWidget *control)
        : QObject(control), m_control(control), m_window(control->window())
    {
        m_window->installEventFilter(this);
    }

    QPointer<QWidget> m_control;
    QPointer<QWidget> m_window;
};

// Why a phone's own video is not moved by its sound.
class PhoneClipSoundExplanationDialog final : public QDialog {
public:
    PhoneClipSoundExplanationDialog(const AppLocalizations &l10n, QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("sync-phone-clip-sound-explanation"));
        setWindowTitle(l10n.videoSyncPhoneClipSoundWhyNotUsed());
        auto *column = new QVBoxLayout(this);
        column->addWidget(syncDetailsText(l10n.videoSyncPhoneClipSoundWhyNotUsed(), DesktopTextRole::titleMedium, this));
        auto *scroll = new QScrollArea(this);
        // The label takes the width of the viewport and wraps there, so a long explanation scrolls
        // downwards. The stretch given to the scroll area below keeps the close button in view.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMaximumWidth(kSyncDetailsMaxWidth);
        auto *body = syncDetailsText(l10n.videoSyncPhoneClipSoundWhyNotUsedBody(), DesktopTextRole::bodyMedium, scroll);
        body->setObjectName(QStringLiteral("sync-phone-clip-sound-explanation-body"));
        // The label is stretched to the viewport when the text is short; without this the text
        // would sit in the vertical middle.
        body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        scroll->setWidget(body);
        column->addWidget(scroll, 1);
        auto *close = new QPushButton(l10n.closeAction(), this);
        close->setObjectName(QStringLiteral("sync-phone-clip-sound-explanation-close"));
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        column->addWidget(close, 0, Qt::AlignRight);
        resize(kSyncDetailsMaxWidth, 380);
    }
};

} // namespace

// One method's row: its state icon or ring, its text and its buttons, shown and hidden as the
// controller moves on.
class SessionVideoSyncMethodRowWidget final : public QWidget {
public:
    // What the row's buttons do. Each may be empty, in which case its click does nothing. apply
    // receives the outcome the row showed last, runAlone the row's method.
    struct Actions {
        std::function<void(const VideoAutoSyncMethodOutcome &)> apply;
        std::function<void(VideoAutoSyncMethod)> runAlone;
        std::function<void()> explain;
    };

    // Builds all the parts with their fixed texts but decides no visibility, so follow() has to
    // run before the row is meaningful. The object names end in the method's key, which keeps the
    // parts of different rows apart.
    SessionVideoSyncMethodRowWidget(VideoAutoSyncMethod method, const AppLocalizations &l10n, Actions actions,
                                    QWidget *parent)
        : QWidget(parent), m_method(method)
    {
        const QString key = videoAutoSyncMethodName(method);
        const QString name = sessionVideoSyncMethodName(method, l10n);
        setObjectName(QStringLiteral("sync-method-row-") + key);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(8);
        m_spinner = new DesktopSpinner(14, 2, this);
        m_spinner->setFixedSize(18, 18);
        line->addWidget(m_spinner, 0, Qt::AlignTop);
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("sync-method-icon-") + key);
        m_icon->setFixedSize(18, 18);
        line->addWidget(m_icon, 0, Qt::AlignTop);
        m_text = syncDetailsText(QString(), DesktopTextRole::bodyMedium, this);
        m_text->setObjectName(QStringLiteral("sync-method-text-") + key);
        line->addWidget(m_text, 1);
        m_apply = new QPushButton(l10n.videoSyncMethodApply(), this);
        m_apply->setObjectName(QStringLiteral("sync-method-apply-") + key);
        m_apply->setAutoDefault(false);
        line->addWidget(m_apply);
        m_run = makeDesktopIconButton(QStringLiteral("sync-method-run-") + key, QStringLiteral("play_arrow"),
                                      l10n.videoSyncMethodRunOnly(name), this);
        line->addWidget(m_run);
        m_why = makeDesktopIconButton(QStringLiteral("sync-method-why-") + key, QStringLiteral("info"),
                                      l10n.videoSyncPhoneClipSoundWhyNotUsed(), this);
        line->addWidget(m_why);
        // The outcome is read at the click, not captured here, so the button applies what the
        // latest follow() stored.
        connect(m_apply, &QPushButton::clicked, this, [this, apply = std::move(actions.apply)] {
            if (apply && m_outcome)
                apply(*m_outcome);
        });
        connect(m_run, &QToolButton::clicked, this, [this, run = std::move(actions.runAlone)] {
            if (run)
                run(m_method);
        });
        connect(m_why, &QToolButton::clicked, this, [explain = std::move(actions.explain)] {
            if (explain)
                explain();
        });
    }

    // Replaces everything the row shows with the given view. The icon name stays empty while the
    // method is analysed, which hides the icon and leaves its place to the ring; the other two
    // states set an icon and hide the ring.
    void follow(const SessionVideoSyncMethodRow &view, const AppLocalizations &l10n)
    {
        const QString name = sessionVideoSyncMethodName(m_method, l10n);
        QString text;
        QString icon;
        QColor iconColor = syncOutlineColor();
        QColor textColor = DesktopColors::of(DesktopColors::onSurfaceVariant);
        switch (view.state) {
        case SessionVideoSyncMethodRow::State::analysing:
            text = l10n.videoSyncMethodAnalysing(name);
            break;
        case SessionVideoSyncMethodRow::State::notRun:
            icon = QStringLiteral("radio_button_unchecked");
            text = l10n.videoSyncMethodNotRun(name);
            break;
        // This state requires view.outcome to be set, since it is dereferenced unchecked.
        // sessionVideoSyncMethodRow() chooses the state just when there is an outcome.
        case SessionVideoSyncMethodRow::State::outcome: {
            const auto presentation = sessionVideoSyncMethodPresentation(*view.outcome, l10n);
            icon = presentation.icon;
            iconColor = presentation.color;
            text = presentation.text;
            textColor = DesktopColors::of(DesktopColors::onSurface);
            break;
        }
        }
        m_spinner->setVisible(view.state == SessionVideoSyncMethodRow::State::analysing);
        m_icon->setVisible(!icon.isEmpty());
        // Refreshes come often during a run, so the pixmap is drawn again only when the icon or
        // its colour differs from the one shown. The remembered name starts empty, which makes the
        // first icon always draw.
        if (!icon.isEmpty() && (icon != m_shownIcon || iconColor != m_shownIconColor)) {
            m_icon->setPixmap(desktopIcon(icon, iconColor, 18).pixmap(18, 18));
            m_shownIcon = icon;
            m_shownIconColor = iconColor;
        }
        // Keeps the icon's name readable on the label, as the pixmap itself does not tell which
        // icon it is. It is empty while the row hides the icon.
        m_icon->setProperty("icon", icon);
        m_text->setText(text);
        m_text->setStyleSheet(syncColorStyle(textColor));
        m_outcome = view.outcome;
        m_apply->setVisible(view.showApply);
        m_run->setVisible(view.showRunAlone);
        m_run->setEnabled(view.runAloneEnabled);
        m_why->setVisible(view.showWhy);
    }

private:
    VideoAutoSyncMethod m_method;
    // Copy of the last followed outcome, for the Apply button; empty while the method has none.
    std::optional<VideoAutoSyncMethodOutcome> m_outcome;
    // Name and colour of the pixmap now on the label. They keep their values while the icon is
    // hidden, so the same icon can come back without being drawn again.
    QString m_shownIcon;
    QColor m_shownIconColor;
    DesktopSpinner *m_spinner;
    QLabel *m_icon;
    QLabel *m_text;
    QPushButton *m_apply;
    QToolButton *m_run;
    QToolButton *m_why;
};

// An equal text notifies nobody. The new text is stored before the listeners run, because they
// read it back through text(). No text and an empty text count as different here, though the
// dialog hides its label for both.
void SessionVideoSyncNotice::setText(std::optional<QString> text)
{
    if (text == m_text)
        return;
    m_text = std::move(text);
    notifyListeners();
}

QString sessionVideoSyncMethodName(VideoAutoSyncMethod method, const AppLocalizations &l10n)
{
    switch (method) {
    case VideoAutoSyncMethod::chirp:
        return l10n.videoSyncMethodChirp();
    case VideoAutoSyncMethod::goproGps:
        return l10n.videoSyncMethodGps();
    case VideoAutoSyncMethod::rpm:
        return l10n.videoSyncMethodRpm();
    case VideoAutoSyncMethod::captureWindow:
        return l10n.videoSyncMethodCamera();
    case VideoAutoSyncMethod::recordingClock:
        return l10n.videoSyncMethodTimecode();
    case VideoAutoSyncMethod::loudness:
        return l10n.videoSyncMethodLoudness();
    case VideoAutoSyncMethod::soundMatch:
        return l10n.videoSyncMethodSoundMatch();
    case VideoAutoSyncMethod::phoneClock:
        return l10n.videoSyncMethodPhoneClock();
    }
    // Reached only by a value outside the listed methods; the name is then empty.
    return {};
}

// Sorts an outcome in a fixed order: ran without a result, found, and otherwise unavailable. For
// example, an rpm outcome found at 1500 ms and applied gives the filled check with "+1.500s",
// while a captureWindow outcome with the same values gives the clock icon and the estimate
// wording.
SessionVideoSyncMethodPresentation sessionVideoSyncMethodPresentation(const VideoAutoSyncMethodOutcome &outcome,
                                                                      const AppLocalizations &l10n)
{
    const QString name = sessionVideoSyncMethodName(outcome.method, l10n);
    if (outcome.ran && !outcome.found)
        return {DesktopColors::of(DesktopColors::onSurfaceVariant), QStringLiteral("cancel"),
                l10n.videoSyncMethodNotDetected(name)};
    if (outcome.found) {
        // A found outcome that carries no offset is shown as "+0.000s"; the row offers no Apply
        // button for it.
        const QString seconds = syncOffsetSecondsText(outcome.offsetMs.value_or(0));
        if (isEstimatingSyncMethod(outcome.method))
            return {DesktopColors::of(DesktopColors::tertiary), QStringLiteral("schedule"),
                    l10n.videoSyncMethodEstimated(name, seconds)};
        if (outcome.applied)
            return {DesktopColors::of(DesktopColors::primary), QStringLiteral("check_circle"),
                    l10n.videoSyncMethodDetected(name, seconds)};
        // Found with high confidence but not applied: the same sentence as an applied one, told
        // apart by the outlined check and the quieter colour. Lower confidence falls through to
        // the wording that says so.
        if (outcome.confidence == VideoAutoSyncConfidence::high)
            return {DesktopColors::of(DesktopColors::onSurfaceVariant), QStringLiteral("check_circle_outline"),
                    l10n.videoSyncMethodDetected(name, seconds)};
        return {DesktopColors::of(DesktopColors::tertiary), QStringLiteral("info"),
                l10n.videoSyncMethodDetectedLowConfidence(name, seconds)};
    }
    return {syncOutlineColor(), QStringLiteral("remove_circle_outline"),
            syncUnavailableText(outcome.unavailableReason, name, l10n)};
}

std::optional<QString> sessionVideoSyncGpsDeliveryLagSeconds(int lagMs, const QString &localeName)
{
    // Leaves out a lag that rounds to zero hundredths, as two decimals could not show it: 4 ms
    // gives 0.4, rounded to 0, so no text, while 120 ms gives 12 and is shown as 0.12 seconds in
    // the locale's format. Negative values give no text either.
    if (std::lround(lagMs / 10.0) < 1)
        return std::nullopt;
    return formatLocaleDecimal(lagMs / 1000.0, 2, localeName);
}

bool sessionVideoSyncAlignedAgainstGps(const std::optional<QString> &source)
{
    // A missing source equals neither string, so the answer is then false.
    return source == QStringLiteral("goproGps") || source == QStringLiteral("manual");
}

std::optional<QString> sessionVideoSyncCameraClockWarning(const std::optional<SessionVideoClockError> &error,
                                                          std::optional<CameraClockBrand> brand,
                                                          const AppLocalizations &l10n)
{
    // A clock error alone is not enough: the error itself decides whether it is worth a warning.
    // An unknown brand gets the advice for other cameras, and the separator between problem and
    // fix depends on the language.
    if (!error || !error->warrantsWarning())
        return std::nullopt;
    const CameraClockAdvice advice = cameraClockAdvice(*error, brand.value_or(CameraClockBrand::other), l10n);
    return advice.problem + cameraClockSentenceSeparator(l10n) + advice.fix;
}

// Derives a row from the controller's present state and stores nothing, so it can be called at
// every refresh. Analysing wins over an outcome left from an earlier run.
SessionVideoSyncMethodRow sessionVideoSyncMethodRow(const SessionVideoAutoSyncController &controller,
                                                    VideoAutoSyncMethod method)
{
    SessionVideoSyncMethodRow row;
    row.outcome = controller.outcomeOf(method);
    const bool analysing = controller.analysingMethods().contains(method);
    const bool busy = controller.isRunning() || controller.isApplying();
    row.state = analysing ? SessionVideoSyncMethodRow::State::analysing
        : row.outcome     ? SessionVideoSyncMethodRow::State::outcome
                          : SessionVideoSyncMethodRow::State::notRun;
    const auto &outcome = row.outcome;
    // Apply needs a found offset and an idle controller, and disappears while it would change
    // nothing. An outcome applied at 1500 ms hides it as long as the working offset is 1500; after
    // a nudge to 1540 it returns, as a way back to the found value.
    row.showApply = !analysing && !busy && outcome && outcome->found && outcome->offsetMs
        && !(outcome->applied && *outcome->offsetMs == controller.workingOffsetMs());
    // A method with no outcome yet may be tried, but one whose last outcome says it did not run is
    // not offered again. phoneClock has no run of its own here, and the controller needs a group.
    row.showRunAlone = method != VideoAutoSyncMethod::phoneClock && controller.groupId().has_value()
        && controller.availableMethods().contains(method) && (!outcome || outcome->ran);
    // A busy controller disables the button but does not hide it, so the row keeps its shape
    // during a run.
    row.runAloneEnabled = !busy;
    row.showWhy = outcome && outcome->unavailableReason == VideoAutoSyncUnavailableReason::phoneClipPlacedAtFirstFrame;
    return row;
}

// Creates the widgets once with their fixed texts; whatever can change is left to refresh(),
// called at the end when all the members it touches exist.
SessionVideoSyncDetailsDialog::SessionVideoSyncDetailsDialog(SessionVideoSyncDetailsInputs inputs,
                                                             const AppLocalizations &l10n, QWidget *parent)
    : QDialog(parent), m_inputs(std::move(inputs)), m_l10n(l10n)
{
    setObjectName(QStringLiteral("sync-details-dialog"));
    setWindowTitle(l10n.videoSyncDetailsTitle());
    auto *column = new QVBoxLayout(this);
    column->addWidget(syncDetailsText(l10n.videoSyncDetailsTitle(), DesktopTextRole::titleLarge, this));

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumWidth(kSyncDetailsMaxWidth + 24);
    auto *content = new QWidget(scroll);
    content->setMaximumWidth(kSyncDetailsMaxWidth);
    auto *body = new QVBoxLayout(content);
    // The end margin keeps the text clear of the scroll bar.
    body->setContentsMargins(0, 0, DesktopMetrics::scrollContentEndPadding, 0);
    body->setSpacing(8);

    m_status = syncDetailsText(QString(), DesktopTextRole::bodyLarge, content);
    m_status->setObjectName(QStringLiteral("sync-details-status"));
    body->addWidget(m_status);
    m_notice = syncDetailsText(QString(), DesktopTextRole::bodyMedium, content);
    m_notice->setObjectName(QStringLiteral("sync-log-notice"));
    body->addWidget(m_notice);

    m_clockWarning = new QFrame(content);
    m_clockWarning->setObjectName(QStringLiteral("sync-camera-clock-warning"));
    // The selector names this frame, so the background and the rounded corners do not spread to
    // the icon and text inside it.
    m_clockWarning->setStyleSheet(QStringLiteral("#sync-camera-clock-warning { background: %1; border-radius: 8px; }")
                                      .arg(DesktopColors::tint(DesktopColors::tertiary, 0.18).name(QColor::HexArgb)));
    auto *warningRow = new QHBoxLayout(m_clockWarning);
    warningRow->setContentsMargins(10, 8, 10, 8);
    warningRow->addWidget(syncIconLabel(QStringLiteral("schedule"), DesktopColors::of(DesktopColors::tertiary), 18,
                                        m_clockWarning),
                          0, Qt::AlignTop);
    m_clockWarningText = syncDetailsText(QString(), DesktopTextRole::bodyMedium, m_clockWarning);
    warningRow->addWidget(m_clockWarningText, 1);
    body->addWidget(m_clockWarning);

    m_gpsLag = syncDetailsText(QString(), DesktopTextRole::bodyMedium, content);
    m_gpsLag->setObjectName(QStringLiteral("sync-gps-delivery-lag"));
    body->addWidget(m_gpsLag);
    m_gpsLagRealign = syncDetailsText(l10n.videoSyncGpsDeliveryLagRealign(), DesktopTextRole::bodySmall, content);
    m_gpsLagRealign->setObjectName(QStringLiteral("sync-gps-delivery-lag-realign"));
    m_gpsLagRealign->setStyleSheet(syncColorStyle(DesktopColors::of(DesktopColors::onSurfaceVariant)));
    body->addWidget(m_gpsLagRealign);

    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(syncColorStyle(DesktopColors::of(DesktopColors::outlineVariant)));
    body->addWidget(divider);
    auto *heading = syncDetailsText(l10n.videoSyncMethodsHeading(), DesktopTextRole::titleSmall, content);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    body->addWidget(heading);
    auto *rows = new QWidget(content);
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(2);
    SessionVideoSyncMethodRowWidget::Actions rowActions;
    rowActions.apply = [this](const VideoAutoSyncMethodOutcome &outcome) {
        const auto applyOutcome = m_inputs.onApplyOutcome;
        if (applyOutcome)
            syncDetailsStartDetached(applyOutcome(outcome));
    };
    rowActions.runAlone = [this](VideoAutoSyncMethod method) {
        const auto runMethod = m_inputs.onRunMethod;
        if (runMethod)
            syncDetailsStartDetached(runMethod(method));
    };
    rowActions.explain = [this] { openExplanation(); };
    // The rows are stored in the order of m_inputs.methods, and refresh() pairs the two by index.
    // The list must therefore stay as it is for the life of the dialog.
    for (const auto method : m_inputs.methods) {
        // Each row receives its own copy of the actions and moves the callbacks out of that copy,
        // so rowActions stays whole for the next one.
        auto *row = new SessionVideoSyncMethodRowWidget(method, l10n, rowActions, rows);
        rowsLayout->addWidget(row);
        m_methodRows.push_back(row);
    }
    body->addWidget(rows);
    body->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_restoreAuto = new QPushButton(l10n.videoSyncRestoreAuto(), this);
    m_restoreAuto->setObjectName(QStringLiteral("sync-restore-auto"));
    m_detectAuto = new QPushButton(l10n.videoSyncRunAutoSync(), this);
    m_detectAuto->setObjectName(QStringLiteral("sync-detect-auto"));
    setDesktopButtonVariant(m_detectAuto, "tonal");
    m_detectSpinner = new DesktopSpinner(16, 2, m_detectAuto);
    // The ring lies over the button, so mouse events have to pass through it to reach the button.
    m_detectSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_detectSpinner->setFixedSize(16, 16);
    m_detectSpinner->hide();
    (new QHBoxLayout(m_detectAuto))->addWidget(m_detectSpinner, 0, Qt::AlignCenter);
    m_close = new QPushButton(l10n.closeAction(), this);
    m_close->setObjectName(QStringLiteral("sync-details-close"));
    for (auto *button : {m_restoreAuto, m_detectAuto, m_close}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one that the user did not choose.
        button->setAutoDefault(false);
        actions->addWidget(button);
    }
    column->addLayout(actions);
    // What had the keyboard in the window that opens it, active or not.
    QWidget *focused = QApplication::focusWidget();
    if (!focused && parent)
        focused = parent->window()->focusWidget();
    // Remembered for hideEvent(), which hands the keyboard back. A widget inside this dialog would
    // be no place to return to.
    if (focused && !isAncestorOf(focused))
        m_opener = focused;

    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_restoreAuto, &QPushButton::clicked, this, [this] {
        // The local copy keeps the callable alive during the call even if the call ends up
        // destroying the dialog and its inputs.
        const auto restore = m_inputs.onRestoreAuto;
        if (restore)
            restore();
    });
    connect(m_detectAuto, &QPushButton::clicked, this, [this] {
        const auto run = m_inputs.onRunAutoSync;
        if (run)
            syncDetailsStartDetached(run());
    });

    // Both listeners lead to the same full refresh. Status, clock error, camera brand and sync
    // source have no listener here: they are asked for through their functions, so a change in
    // them appears when refresh() next runs.
    if (m_inputs.controller)
        m_controllerListening = m_inputs.controller->addListener([this] { refresh(); });
    if (m_inputs.notice)
        m_noticeListening = m_inputs.notice->addListener([this] { refresh(); });
    refresh();
    resize(kSyncDetailsMaxWidth + 48, 560);
}

SessionVideoSyncDetailsDialog::~SessionVideoSyncDetailsDialog()
{
    // Covers a dialog destroyed while it still holds the lock. After an ordinary hide the flag is
    // already down and this does nothing.
    holdWakeLock(false);
}

// Rebuilds all the changing content from the inputs, each of which may be absent: without a status
// function the text is empty, and without a controller both the restore and the detect button are
// hidden.
void SessionVideoSyncDetailsDialog::refresh()
{
    // Taken before anything changes, because disabling a button below can move the focus;
    // keepFocusThroughRuns() compares the two at the end.
    QWidget *const focusedBefore = focusWidget();
    m_status->setText(m_inputs.statusOf ? sessionVideoSyncStatusLabel(m_inputs.statusOf(), m_l10n) : QString());
    const std::optional<QString> notice = m_inputs.notice ? m_inputs.notice->text() : std::nullopt;
    m_notice->setText(notice.value_or(QString()));
    m_notice->setVisible(notice.has_value() && !notice->isEmpty());

    const std::optional<SessionVideoClockError> clockError =
        m_inputs.clockErrorOf ? m_inputs.clockErrorOf() : std::nullopt;
    const std::optional<CameraClockBrand> brand = m_inputs.cameraBrandOf ? m_inputs.cameraBrandOf() : std::nullopt;
    const auto warning = sessionVideoSyncCameraClockWarning(clockError, brand, m_l10n);
    m_clockWarningText->setText(warning.value_or(QString()));
    m_clockWarning->setVisible(warning.has_value());

    const auto lag = sessionVideoSyncGpsDeliveryLagSeconds(m_inputs.gpsDeliveryLagMs, m_l10n->localeName());
    m_gpsLag->setText(lag ? m_l10n->videoSyncGpsDeliveryLag(*lag) : QString());
    m_gpsLag->setVisible(lag.has_value());
    // The hint to realign needs a lag that is shown and an offset whose source is goproGps or
    // manual; for other sources the lag is reported without it.
    const bool realign = lag && m_inputs.syncSourceOf && sessionVideoSyncAlignedAgainstGps(m_inputs.syncSourceOf());
    m_gpsLagRealign->setVisible(realign);

    for (size_t i = 0; i < m_methodRows.size(); ++i) {
        SessionVideoSyncMethodRow view;
        if (m_inputs.controller)
            view = sessionVideoSyncMethodRow(*m_inputs.controller, m_inputs.methods[i]);
        m_methodRows[i]->follow(view, m_l10n);
    }

    const SessionVideoAutoSyncController *controller = m_inputs.controller;
    // Busy also covers applying a result and blocks the buttons, while the ring on the detect
    // button turns for a run alone.
    const bool busy = controller && (controller->isRunning() || controller->isApplying());
    const bool running = controller && controller->isRunning();
    // Restoring makes sense once the working offset has left the detected one: detected 1500 and
    // working 1540 show the button, 1500 and 1500 hide it.
    const bool restorable = controller && controller->detectedOffsetMs()
        && *controller->detectedOffsetMs() != controller->workingOffsetMs();
    m_restoreAuto->setVisible(restorable);
    m_restoreAuto->setEnabled(!busy);
    m_detectAuto->setVisible(controller && controller->canRun());
    m_detectAuto->setEnabled(!busy);
    // The ring stands in for the label; the button keeps its width.
    m_detectAuto->setText(m_l10n->videoSyncRunAutoSync());
    m_detectAuto->setMinimumWidth(0);
    // The label has to be back before sizeHint() is read. An earlier refresh in the same run left
    // the text empty, and measuring that would shrink the button; the minimum set here then holds
    // the width when the text is cleared again.
    m_detectAuto->setMinimumWidth(m_detectAuto->sizeHint().width());
    if (running)
        m_detectAuto->setText(QString());
    m_detectSpinner->setVisible(running);
    keepFocusThroughRuns(focusedBefore);
}

void SessionVideoSyncDetailsDialog::keepFocusThroughRuns(QWidget *focusedBefore)
{
    // A button turned off while a run goes on passes the keyboard on; it takes it back when it
    // turns on again, unless the user moved on meanwhile.
    QWidget *const focused = focusWidget();
    // Being disabled is what tells a displaced button from an ordinary focus change. For example,
    // detect has the focus, a run starts, and Qt passes it to another button: detect is noted as
    // displaced and the other as the receiver.
    if (focusedBefore && focusedBefore != focused && !focusedBefore->isEnabled() && isAncestorOf(focusedBefore)) {
        m_displacedFocus = focusedBefore;
        m_focusPassedTo = focused;
    }
    if (!m_displacedFocus)
        return;
    // The focus is no longer on the receiver, so the user chose another place, and the claim of
    // the displaced button is dropped for good.
    if (focused != m_focusPassedTo) {
        m_displacedFocus.clear();
        return;
    }
    // While the button is still disabled or hidden the claim stays, and the next refresh tries
    // again. isVisibleTo() asks about the button within the dialog, whether or not the dialog
    // itself is on screen.
    if (m_displacedFocus->isEnabled() && m_displacedFocus->isVisibleTo(this)) {
        m_displacedFocus->setFocus(Qt::TabFocusReason);
        m_displacedFocus.clear();
    }
}

// open() is modal to the window but returns at once, so refreshes go on behind the explanation. No
// pointer to it is kept; it deletes itself on closing.
void SessionVideoSyncDetailsDialog::openExplanation()
{
    auto *explanation = new PhoneClipSoundExplanationDialog(m_l10n, this);
    explanation->setAttribute(Qt::WA_DeleteOnClose);
    explanation->open();
}

// The flag lets showing, hiding and destruction call this without counting: a repeated request
// does nothing, so each hold is matched by one release. The dialog's address identifies the holder
// in both calls.
void SessionVideoSyncDetailsDialog::holdWakeLock(bool hold)
{
    if (!m_inputs.wakeLock || hold == m_holdingWakeLock)
        return;
    // Changed before the task starts, so a call that arrives while the task is under way already
    // sees the new state.
    m_holdingWakeLock = hold;
    if (hold)
        syncDetailsStartDetached(m_inputs.wakeLock->hold(this));
    else
        syncDetailsStartDetached(m_inputs.wakeLock->release(this));
}

void SessionVideoSyncDetailsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Taken on every show, including a spontaneous one from the window system such as a restore
    // after minimising, because the matching hide released it. The focus below is set only when
    // the program shows the dialog.
    holdWakeLock(true);
    // It opens on its main action (on closing while a run goes on), with the ring that shows the
    // keyboard where it is.
    if (!event->spontaneous())
        SyncFocusOnActivation::give(m_detectAuto->isVisibleTo(this) && m_detectAuto->isEnabled() ? m_detectAuto : m_close);
}

void SessionVideoSyncDetailsDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    holdWakeLock(false);
    // A hide by the window system, such as minimising, is not a close, so the keyboard is not
    // handed back then. An opener that is gone or hidden is left alone.
    if (!event->spontaneous() && m_opener && m_opener->isVisible()) {
        // Activation may arrive later than this call, which is why the focus goes through the
        // helper that waits for it.
        m_opener->window()->activateWindow();
        SyncFocusOnActivation::give(m_opener);
    }
}

} // namespace quintrel
