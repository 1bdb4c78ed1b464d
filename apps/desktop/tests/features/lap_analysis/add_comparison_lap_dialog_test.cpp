#include "apps/desktop/tests/support/themed_ink.h"
#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/community/community_fakes.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

void settleDialog()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Friends who share sessions, each read through a source of its own; the sharer list can fail.
class FriendShares final : public DataShareRepository {
public:
    QCoro::Task<void> setSharing(QString, bool) override { co_return; }
    Subscription watchOutgoingShares(GrantsListener, ErrorListener) override { return {}; }
    QCoro::Task<QStringList> loadInboundSharerUids() override
    {
        ++sharerLoads;
        if (failSharers)
            throw std::runtime_error("sharers unreadable");
        co_return QStringList(sessions.keys());
    }
    QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString ownerUid) override
    {
        co_return sessions.value(ownerUid);
    }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<QByteArray> loadSharedTelemetry(QString, SessionTelemetryStreamSummary) override { co_return QByteArray(); }
    std::shared_ptr<SessionPlaybackDataSource> playbackDataSourceFor(QString ownerUid) override
    {
        auto source = std::make_shared<LapAnalysisStreams>();
        sources[ownerUid] = source.get();
        return source;
    }

    QMap<QString, std::vector<SessionRecordingSummary>> sessions;
    QMap<QString, SessionPlaybackDataSource *> sources;
    bool failSharers = false;
    int sharerLoads = 0;
};

struct AddLapDialogTest : ::testing::Test {
    LoggingTestScope scope;
    LoopSession here{{{70, 70, 70, 70}, {70, 55, 70, 70}, {76, 70, 70, 70}}};
    LoopSession there{{{70, 70, 70, 70}, {72, 70, 70, 70}}};
    LapAnalysisStreams streams;
    LocalizationService localization;
    RuntimeTrackCatalog catalog;
    SessionRecordingSummary session = loopSummary(QStringLiteral("here"), here);
    SessionRecordingSummary other = loopSummary(QStringLiteral("there"), there);
    QList<ComparisonLap> added;
    int adds = 0;
    std::shared_ptr<SharedPromise<>> gate;
    bool refuse = false;
    std::optional<ComparisonLap> optimal;
    std::unique_ptr<AddComparisonLapDialog> dialog;
    FriendShares shares;
    ScriptedProfiles profiles;
    bool withFriends = false;
    QList<SessionPlaybackDataSource *> addedThrough;
    // Today's optimal lap: why it is unavailable before and after it is asked for, whether its
    // load fails, and whether it was stitched from this session alone.
    std::optional<ComparisonLap> today;
    std::optional<DayOptimalUnavailableReason> todayWhyBefore;
    std::optional<DayOptimalUnavailableReason> todayWhyAfter;
    bool todayFails = false;
    bool todayAsked = false;
    bool todayAlone = false;
    QString locale = QStringLiteral("en");
    // The user's other sessions; none leaves only the quick picks. They load once the gate opens.
    bool otherSessions = true;
    std::shared_ptr<SharedPromise<>> sessionsGate;

    void open()
    {
        localization.setLocale(AppLocale::fromString(locale));
        other.startedAt = other.startedAt.addDays(-7);
        AddComparisonLapDialog::Inputs in;
        in.session = session;
        in.currentLap = session.laps[0];
        in.sources.loadSessions = [this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
            if (sessionsGate) {
                const SharedFuture<> waiting = sessionsGate->future();
                co_await waiting;
            }
            co_return otherSessions ? QList{session, other} : QList{session};
        };
        in.sources.playbackDataSource = &streams;
        in.sources.catalog = &catalog;
        if (withFriends) {
            in.sources.dataShares = &shares;
            in.sources.profiles = &profiles;
        }
        in.offers.thisSessionOptimal = [this] { return SharedFuture<std::optional<ComparisonLap>>::ready(optimal); };
        in.offers.todayOptimal = [this] {
            todayAsked = true;
            if (todayFails)
                return SharedFuture<std::optional<ComparisonLap>>::failed(std::make_exception_ptr(std::runtime_error("day unreadable")));
            return SharedFuture<std::optional<ComparisonLap>>::ready(today);
        };
        in.offers.todayUnavailable = [this] { return todayAsked ? todayWhyAfter : todayWhyBefore; };
        in.offers.todayAlone = [this] { return todayAlone; };
        in.onAdd = [this](ComparisonLap lap, SessionPlaybackDataSource &source) -> QCoro::Task<> {
            ++adds;
            addedThrough.append(&source);
            if (gate) {
                const SharedFuture<> waiting = gate->future();
                co_await waiting;
            }
            if (!refuse)
                added.append(lap);
        };
        in.isAdded = [this](const ComparisonLap &lap) { return added.contains(lap); };
        dialog = std::make_unique<AddComparisonLapDialog>(std::move(in), localization.l10n());
        dialog->show();
        settleDialog();
    }
    QAbstractButton *button(const QString &name) const { return dialog->findChild<QAbstractButton *>(name); }
    QString textOf(const QString &name) const
    {
        const auto *label = dialog->findChild<QLabel *>(name);
        return label ? label->text() : QString();
    }
    QColor colorOf(const QString &name) const
    {
        const auto *label = dialog->findChild<QLabel *>(name);
        return label ? label->palette().color(QPalette::WindowText) : QColor();
    }
    std::string focusedName() const
    {
        const QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : "(none)";
    }
    // Space on the control with the focus, as the keyboard picks a row.
    void pressSpace() const
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(focus, &release);
        settleDialog();
    }
    // Enter on the control with the focus.
    void pressEnter(Qt::Key key = Qt::Key_Return) const
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(focus, &release);
        settleDialog();
    }
    // Opened the way the program opens it, active, with the keyboard's ring.
    void openWithKeyboard()
    {
        FocusKeeper::install();
        ring = new DesktopFocusRing(&ringOwner);
        // The key that opened it: the keyboard is in use whichever test ran before.
        QWidget opener;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(&opener, &press);
        EXPECT_TRUE(FocusKeeper::keyboardInUse());
        open();
        QApplication::setActiveWindow(dialog.get());
        settleDialog();
    }
    ComparisonLap stitchedOptimal() const
    {
        SessionLapSummary stitched;
        stitched.durationMs = 60'000;
        return ComparisonLap(std::make_shared<const SessionRecordingSummary>(session), stitched, ComparisonLapOrigin::optimalLap);
    }
    QObject ringOwner;
    DesktopFocusRing *ring = nullptr;
    ComparisonLap otherLap(int index) const
    {
        auto summary = std::make_shared<const SessionRecordingSummary>(other);
        return ComparisonLap(summary, summary->laps[index], ComparisonLapOrigin::ownSession);
    }
};

} // namespace

TEST_F(AddLapDialogTest, ListsOtherSessionsOnlyAndAddsALapOnceWhileItLoads)
{
    open();
    EXPECT_EQ(button(QStringLiteral("add-lap-session-here")), nullptr);
    auto *tile = button(QStringLiteral("add-lap-session-there"));
    ASSERT_NE(tile, nullptr);
    // Without the community repositories friends are not offered at all.
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("add-lap-fastest-friend")), nullptr);
    tile->click();
    settleDialog();
    const ComparisonLap lap = otherLap(1);
    auto *row = button(QStringLiteral("add-lap-lap-") + lap.key());
    ASSERT_NE(row, nullptr);
    gate = std::make_shared<SharedPromise<>>();
    row->click();
    settleDialog();
    EXPECT_TRUE(dialog->isAdding(lap.key()));
    dialog->addComparison(lap, streams);
    EXPECT_EQ(adds, 1);
    gate->setValue();
    settleDialog();
    EXPECT_FALSE(dialog->isAdding(lap.key()));
    EXPECT_EQ(added, QList<ComparisonLap>{lap});
    row = button(QStringLiteral("add-lap-lap-") + lap.key());
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isEnabled());
    EXPECT_TRUE(row->text().contains(localization.l10n().desktopLapAnalysisLapAdded()));
}

TEST_F(AddLapDialogTest, AFailedAddIsMarkedUnderItsRowUntilTriedAgain)
{
    open();
    refuse = true;
    const ComparisonLap lap = otherLap(0);
    dialog->chooseSession(other, std::nullopt, false);
    dialog->addComparison(lap, streams);
    settleDialog();
    EXPECT_TRUE(dialog->hasFailed(lap.key()));
    auto *row = button(QStringLiteral("add-lap-lap-") + lap.key());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->text().contains(localization.l10n().desktopLapAnalysisAddLapFailed()));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("A lap could not be added to the comparison.")));
    refuse = false;
    row->click();
    settleDialog();
    EXPECT_FALSE(dialog->hasFailed(lap.key()));
}

TEST_F(AddLapDialogTest, TheOptimalQuickPickAddsTheStitchedLap)
{
    auto shared = std::make_shared<const SessionRecordingSummary>(session);
    SessionLapSummary stitched;
    stitched.durationMs = 60'000;
    optimal = ComparisonLap(shared, stitched, ComparisonLapOrigin::optimalLap);
    open();
    auto *pick = button(QStringLiteral("add-lap-optimal-this-session"));
    ASSERT_NE(pick, nullptr);
    ASSERT_TRUE(pick->isEnabled());
    pick->click();
    settleDialog();
    EXPECT_EQ(added, QList<ComparisonLap>{*optimal});
    // Today's row asks first; the all-time best here is this session's own lap.
    EXPECT_TRUE(button(QStringLiteral("add-lap-optimal-today"))->text().contains(localization.l10n().referenceLapOptimalTodaySubtitle()));
    auto *best = button(QStringLiteral("add-lap-all-time-best"));
    ASSERT_NE(best, nullptr);
    EXPECT_FALSE(best->isEnabled());
    EXPECT_TRUE(best->text().contains(localization.l10n().referenceLapThisSession()));
    // Each part of the subtitle keeps its own direction in a right-to-left row.
    const QString subtitle = textOf(QStringLiteral("add-lap-all-time-best-subtitle"));
    EXPECT_TRUE(subtitle.startsWith(QChar(0x2068) + localization.l10n().referenceLapThisSession() + QStringLiteral(u"\u2069 · \u2068")))
        << subtitle.toStdString();
    EXPECT_TRUE(subtitle.endsWith(QChar(0x2069)));
    EXPECT_EQ(colorOf(QStringLiteral("add-lap-all-time-best-time")), QColor::fromRgba(0xFFC084FC));
}

TEST_F(AddLapDialogTest, TodaysRowSaysWhyTheDayHasNoOptimalLapAndNamesALoneSessionsLapAsSuch)
{
    auto shared = std::make_shared<const SessionRecordingSummary>(session);
    SessionLapSummary stitched;
    stitched.durationMs = 58'390;
    const ComparisonLap stitchedLap(shared, stitched, ComparisonLapOrigin::optimalLapToday);
    using R = DayOptimalUnavailableReason;
    const QString none = QStringLiteral("No optimal lap for today\n");
    struct Case {
        const char *what;
        std::optional<R> before; // known when the dialog opens
        std::optional<R> after;  // known once today's lap was asked for
        bool fails;
        std::optional<ComparisonLap> lap;
        bool alone;
        QString subtitle;
        bool tappable; // at first
    } cases[] = {
        // Known up front: said at once, with no offer to work it out.
        {"a friend's session", R::notOwnSession, R::notOwnSession, false, std::nullopt, false,
         none + "Only your own sessions make up a day's optimal lap.", false},
        {"no preparer", R::unreadable, R::unreadable, false, std::nullopt, false, none + "Today's sessions could not be read.", false},
        {"no sector lines", R::noSectorLines, R::noSectorLines, false, std::nullopt, false, none + "This track has no sector lines.", false},
        // Already worked out by the default listing before the dialog opened.
        {"lines no lap crosses", R::sectorLinesMissed, R::sectorLinesMissed, false, std::nullopt, false,
         none + "Today's fastest lap does not cross the track's sector lines.", false},
        // Learnt only by asking.
        {"one usable lap all day", std::nullopt, R::tooFewLaps, false, std::nullopt, false, none + "Today has fewer than two complete laps.", true},
        {"no GPS all day", std::nullopt, R::noGps, false, std::nullopt, false, none + "Today's sessions have no GPS positions.", true},
        {"a load that fails", std::nullopt, std::nullopt, true, std::nullopt, false, none + "Today's sessions could not be read.", true},
        {"no lap for no known reason", std::nullopt, std::nullopt, false, std::nullopt, false, QStringLiteral("No optimal lap for today"), true},
        // Still offered and added on request, but not as the day's: the day's exports offer none.
        {"this session alone", std::nullopt, std::nullopt, false, stitchedLap, true, QStringLiteral("Only this session today"), true},
        {"several sessions of the day", std::nullopt, std::nullopt, false, stitchedLap, false, QStringLiteral("Best across today"), true},
    };
    for (const Case &c : cases) {
        added.clear();
        todayAsked = false;
        todayWhyBefore = c.before;
        todayWhyAfter = c.after;
        todayFails = c.fails;
        today = c.lap;
        todayAlone = c.alone;
        open();
        auto *row = button(QStringLiteral("add-lap-optimal-today"));
        ASSERT_NE(row, nullptr) << c.what;
        EXPECT_EQ(row->isEnabled(), c.tappable) << c.what;
        if (c.tappable) {
            row->click();
            settleDialog();
        }
        EXPECT_EQ(added.contains(stitchedLap), c.lap.has_value()) << c.what;
        EXPECT_EQ(textOf(QStringLiteral("add-lap-optimal-today-subtitle")), c.subtitle) << c.what;
    }
}

TEST_F(AddLapDialogTest, TodaysReasonStandsWholeInGermanAndArabic)
{
    // The longest reason, known when the dialog opens.
    todayWhyBefore = DayOptimalUnavailableReason::sectorLinesMissed;
    for (const QString &language : {QStringLiteral("de"), QStringLiteral("ar")}) {
        locale = language;
        QApplication::setLayoutDirection(language == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
        open();
        auto *row = button(QStringLiteral("add-lap-optimal-today"));
        ASSERT_NE(row, nullptr);
        const auto *subtitle = dialog->findChild<QLabel *>(QStringLiteral("add-lap-optimal-today-subtitle"));
        ASSERT_NE(subtitle, nullptr);
        EXPECT_TRUE(subtitle->text().endsWith(localization.l10n().referenceLapOptimalTodaySectorLinesMissed())) << language.toStdString();
        // Wrapped onto as many lines as it needs, inside its row, inside the pane.
        EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width())) << language.toStdString();
        EXPECT_TRUE(row->rect().contains(subtitle->geometry())) << language.toStdString();
        EXPECT_LE(row->width(), row->parentWidget()->width()) << language.toStdString();
        if (const char *folder = std::getenv("QUINTREL_DIALOG_IMAGES"); folder && *folder)
            dialog->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/add-lap-today-") + language + QStringLiteral(".png"));
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(AddLapDialogTest, FriendsAreListedFastestFirstAndTheirLapsAddThroughTheirOwnSource)
{
    withFriends = true;
    // "slow" has a profile; "quick", the faster one, has none and is listed under its uid.
    LoopSession slowLoop{{{70, 70, 70, 70}, {74, 70, 70, 70}}};
    LoopSession quickLoop{{{70, 70, 70, 70}, {80, 78, 70, 70}}};
    SessionRecordingSummary slow = loopSummary(QStringLiteral("slow-1"), slowLoop);
    SessionRecordingSummary quick = loopSummary(QStringLiteral("quick-1"), quickLoop);
    shares.sessions[QStringLiteral("uid-slow")] = {slow};
    shares.sessions[QStringLiteral("quick-uid")] = {quick};
    profiles.names[QStringLiteral("uid-slow")] = QStringLiteral("<b>Sam</b>");
    open();
    auto *fastest = button(QStringLiteral("add-lap-fastest-friend"));
    ASSERT_NE(fastest, nullptr);
    EXPECT_TRUE(textOf(QStringLiteral("add-lap-fastest-friend-subtitle")).startsWith(QStringLiteral(u"\u2068quick-uid\u2069 · ")));
    EXPECT_EQ(colorOf(QStringLiteral("add-lap-fastest-friend-time")), QColor::fromRgba(0xFF6EE7B7));
    ASSERT_NE(button(QStringLiteral("add-lap-friend-quick-uid")), nullptr);
    // A display name is plain text, never markup.
    auto *sam = dialog->findChild<QLabel *>(QStringLiteral("add-lap-friend-uid-slow-title"));
    ASSERT_NE(sam, nullptr);
    EXPECT_EQ(sam->textFormat(), Qt::PlainText);
    EXPECT_EQ(sam->text(), QStringLiteral("<b>Sam</b>"));
    // The first friend's time is the fastest style, the next one's plain.
    EXPECT_EQ(colorOf(QStringLiteral("add-lap-friend-quick-uid-time")), QColor::fromRgba(0xFF6EE7B7));
    EXPECT_NE(colorOf(QStringLiteral("add-lap-friend-uid-slow-time")), QColor::fromRgba(0xFF6EE7B7));
    const auto *friendTime = dialog->findChild<QLabel *>(QStringLiteral("add-lap-friend-uid-slow-time"));
    ASSERT_NE(friendTime, nullptr);
    const double friendTimeSize = friendTime->font().pointSizeF();

    button(QStringLiteral("add-lap-friend-uid-slow"))->click();
    settleDialog();
    EXPECT_EQ(button(QStringLiteral("add-lap-session-there")), nullptr) << "own sessions are not listed inside a friend's";
    auto *tile = button(QStringLiteral("add-lap-session-uid-slow-slow-1"));
    ASSERT_NE(tile, nullptr);
    tile->click();
    settleDialog();
    auto summary = std::make_shared<const SessionRecordingSummary>(slow);
    const ComparisonLap lap(summary, slow.laps[1], ComparisonLapOrigin::friendSession, QStringLiteral("uid-slow"), QStringLiteral("<b>Sam</b>"));
    auto *row = button(QStringLiteral("add-lap-lap-") + lap.key());
    ASSERT_NE(row, nullptr);
    // The chosen session holds its friend's fastest lap: that lap's time is highlighted.
    EXPECT_EQ(colorOf(QStringLiteral("add-lap-lap-") + lap.key() + QStringLiteral("-title")), QColor::fromRgba(0xFF6EE7B7));
    // A lap row's time is set at 12 px, as every other lap time of the dialog.
    const auto *rowTime = dialog->findChild<QLabel *>(QStringLiteral("add-lap-lap-") + lap.key() + QStringLiteral("-title"));
    ASSERT_NE(rowTime, nullptr);
    EXPECT_DOUBLE_EQ(rowTime->font().pointSizeF() * 96.0 / 72.0, 12.0);
    EXPECT_EQ(rowTime->font().pointSizeF(), friendTimeSize);
    row->click();
    settleDialog();
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.front().origin(), ComparisonLapOrigin::friendSession);
    EXPECT_EQ(added.front().ownerUid(), std::optional<QString>(QStringLiteral("uid-slow")));
    EXPECT_EQ(addedThrough, QList<SessionPlaybackDataSource *>{shares.sources.value(QStringLiteral("uid-slow"))});

    button(QStringLiteral("add-lap-friends-back"))->click();
    settleDialog();
    EXPECT_NE(button(QStringLiteral("add-lap-session-there")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("add-lap-laps-message")), localization.l10n().desktopLapAnalysisAddLapPickSession());
}

TEST_F(AddLapDialogTest, AFailedFriendsLoadOffersARetryAndWithoutFriendsSaysSo)
{
    withFriends = true;
    shares.failSharers = true;
    open();
    auto *retry = button(QStringLiteral("add-lap-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(button(QStringLiteral("add-lap-fastest-friend")), nullptr);
    shares.failSharers = false;
    retry->click();
    settleDialog();
    EXPECT_EQ(shares.sharerLoads, 2);
    EXPECT_EQ(button(QStringLiteral("add-lap-retry")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("add-lap-friends-message")), localization.l10n().referenceLapNoCompatibleFriendLaps());
}

namespace {


} // namespace

// Under the program's theme every text of a row is drawn in its own colour, not the row
// button's: the fastest lap green, the all-time best purple (also on a row that cannot be
// tapped), any other lap time in the secondary colour, the failure line in the error colour; the
// title is the dialogs' 16-pixel title.
TEST_F(AddLapDialogTest, RowTextsAreDrawnInTheirOwnColoursUnderTheTheme)
{
    const quintrel::testing::AppThemeScope theme;
    open();
    refuse = true;
    dialog->chooseSession(other, std::nullopt, true);
    const ComparisonLap failed = otherLap(0);
    dialog->addComparison(failed, streams);
    settleDialog();
    const ComparisonLap fastest = otherLap(1);
    const struct {
        QString label;
        QRgb ink;
    } cases[] = {
        {QStringLiteral("add-lap-all-time-best-time"), 0xFFC084FC},
        {QStringLiteral("add-lap-session-there-time"), 0xFF6EE7B7},
        {QStringLiteral("add-lap-lap-") + fastest.key() + QStringLiteral("-title"), 0xFF6EE7B7},
        {QStringLiteral("add-lap-lap-") + otherLap(0).key() + QStringLiteral("-title"), DesktopColors::onSurfaceVariant},
        {QStringLiteral("add-lap-lap-") + failed.key() + QStringLiteral("-subtitle"), DesktopColors::error},
        {QStringLiteral("add-lap-optimal-today-subtitle"), DesktopColors::onSurfaceVariant},
    };
    for (const auto &c : cases) {
        auto *label = dialog->findChild<QLabel *>(c.label);
        ASSERT_NE(label, nullptr) << c.label.toStdString();
        const QColor drawn = quintrel::testing::drawnInk(*label);
        EXPECT_TRUE(quintrel::testing::inkIs(drawn, c.ink)) << c.label.toStdString() << " drawn " << drawn.name().toStdString();
    }
    EXPECT_FALSE(button(QStringLiteral("add-lap-all-time-best"))->isEnabled());
    auto *title = dialog->findChild<QLabel *>(QStringLiteral("add-comparison-lap-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font(), DesktopTheme::font(DesktopTextRole::titleLarge));
}

// The group headers are spaced capitals left to right; right to left their letters keep their
// joins, unspaced.
TEST_F(AddLapDialogTest, GroupHeadersSpaceTheirLettersOnlyLeftToRight)
{
    const struct {
        const char *locale;
        Qt::LayoutDirection direction;
        double spacing;
    } cases[] = {{"en", Qt::LeftToRight, 1.0}, {"ar", Qt::RightToLeft, 0}};
    for (const auto &c : cases) {
        QApplication::setLayoutDirection(c.direction);
        locale = QString::fromLatin1(c.locale);
        open();
        const QString heading = localization.l10n().referenceLapQuickPicksHeader().toUpper();
        QLabel *header = nullptr;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (label->text() == heading)
                header = label;
        ASSERT_NE(header, nullptr) << c.locale;
        EXPECT_DOUBLE_EQ(header->font().letterSpacing(), c.spacing) << c.locale;
        dialog.reset();
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// The dialog opens on its first row that can be picked; a row the keyboard picked cannot be
// picked again, and the keyboard goes on to the nearest row that can, with its ring.
TEST_F(AddLapDialogTest, OpensOnItsFirstPickableRowAndAfterAnAddTheKeyboardGoesToTheNearestOne)
{
    there = LoopSession{{{70, 70, 70, 70}, {72, 70, 70, 70}, {71, 70, 70, 70}, {73, 70, 70, 70}}};
    other = loopSummary(QStringLiteral("there"), there);
    optimal = stitchedOptimal();
    openWithKeyboard();
    // The all-time best above it is this session's own lap.
    EXPECT_EQ(focusedName(), "add-lap-optimal-this-session");
    pressSpace();
    EXPECT_EQ(added, QList<ComparisonLap>{*optimal});
    EXPECT_FALSE(button(QStringLiteral("add-lap-optimal-this-session"))->isEnabled());
    EXPECT_EQ(focusedName(), "add-lap-optimal-today");
    EXPECT_EQ(ring->targetForTesting(), QApplication::focusWidget());

    // Down a session's laps: each add moves on to the next lap, the last one back to the one before.
    button(QStringLiteral("add-lap-session-there"))->setFocus(Qt::TabFocusReason);
    pressSpace();
    QStringList laps;
    for (const QAbstractButton *row : dialog->findChild<QWidget *>(QStringLiteral("add-lap-laps"))->findChildren<QAbstractButton *>()) {
        if (row->isVisible() && row->objectName().startsWith(QStringLiteral("add-lap-lap-")))
            laps << row->objectName();
    }
    ASSERT_GE(laps.size(), 4);
    button(laps[1])->setFocus(Qt::TabFocusReason);
    pressSpace();
    EXPECT_EQ(focusedName(), laps[2].toStdString());
    button(laps.last())->setFocus(Qt::TabFocusReason);
    pressSpace();
    EXPECT_EQ(focusedName(), laps[laps.size() - 2].toStdString());
    EXPECT_EQ(ring->targetForTesting(), QApplication::focusWidget());
    // Made again with every rebuild, a row that can still be picked keeps the keyboard.
    dialog->chooseSession(other, std::nullopt, false);
    settleDialog();
    EXPECT_EQ(focusedName(), laps[laps.size() - 2].toStdString());
}

// With nothing left to pick the keyboard goes to Done; a dialog with nothing to pick opens on it.
TEST_F(AddLapDialogTest, WithNothingLeftToPickTheKeyboardIsOnDone)
{
    for (const bool withOptimal : {true, false}) {
        SCOPED_TRACE(withOptimal ? "an optimal lap to pick" : "nothing to pick");
        otherSessions = false;
        todayWhyBefore = DayOptimalUnavailableReason::noSectorLines;
        optimal = withOptimal ? std::optional(stitchedOptimal()) : std::nullopt;
        added.clear();
        openWithKeyboard();
        if (withOptimal) {
            EXPECT_EQ(focusedName(), "add-lap-optimal-this-session");
            pressSpace();
            EXPECT_EQ(added.size(), 1);
        }
        EXPECT_EQ(focusedName(), "add-comparison-lap-close");
        dialog.reset();
        delete ring;
    }
}

// Opened while nothing could be picked yet, it stood on Done: the first row that can be picked
// once the sessions come takes the keyboard, unless the user went to Done meanwhile.
TEST_F(AddLapDialogTest, OpenedOnDoneWhileTheRowsLoadItMovesToTheFirstRowThatCanBePicked)
{
    for (const bool userOnDone : {false, true}) {
        SCOPED_TRACE(userOnDone ? "the user went to Done" : "opened on Done");
        todayWhyBefore = DayOptimalUnavailableReason::noSectorLines;
        sessionsGate = std::make_shared<SharedPromise<>>();
        openWithKeyboard();
        EXPECT_EQ(focusedName(), "add-comparison-lap-close");
        if (userOnDone) {
            // Back on it by Tab.
            QAbstractButton *done = button(QStringLiteral("add-comparison-lap-close"));
            done->clearFocus();
            done->setFocus(Qt::TabFocusReason);
        }
        sessionsGate->setValue();
        settleDialog();
        ASSERT_NE(button(QStringLiteral("add-lap-session-there")), nullptr);
        if (userOnDone) {
            EXPECT_EQ(focusedName(), "add-comparison-lap-close");
        } else {
            const QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(focus->objectName().startsWith(QStringLiteral("add-lap-"))) << focusedName();
            EXPECT_TRUE(focus->isEnabled() && focus->isVisible()) << focusedName();
            EXPECT_EQ(ring->targetForTesting(), focus);
        }
        dialog.reset();
        delete ring;
    }
}

// Enter on a focused row picks it as Space does: a session shows its laps, a lap is added, and
// the dialog stays open until Done.
TEST_F(AddLapDialogTest, EnterOnAFocusedRowPicksItAndKeepsTheDialogOpen)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "keypad Enter");
        added.clear();
        openWithKeyboard();
        button(QStringLiteral("add-lap-session-there"))->setFocus(Qt::TabFocusReason);
        pressEnter(key);
        ASSERT_TRUE(dialog->isVisible());
        const ComparisonLap first = otherLap(0);
        QAbstractButton *lapRow = button(QStringLiteral("add-lap-lap-") + first.key());
        ASSERT_NE(lapRow, nullptr);
        lapRow->setFocus(Qt::TabFocusReason);
        pressEnter(key);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(added, QList<ComparisonLap>{first});
        // On Done, Enter closes the dialog.
        button(QStringLiteral("add-comparison-lap-close"))->setFocus(Qt::TabFocusReason);
        pressEnter(key);
        EXPECT_FALSE(dialog->isVisible());
        dialog.reset();
        delete ring;
    }
}
