#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/lap_analysis/comparison_lap.h"

#include "quintrel_core/features/laps/presentation/reference_lap_candidates.h"

#include <QtCore/QSet>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace quintrel {

class AppLocalizations;

// How a row's lap time reads: plain, the fastest of its list (green) or the all-time best (purple).
enum class AddLapTimeStyle { plain, fastest, allTimeBest };
// What ends a row: nothing, a plus (can be added), a spinner (adding), "Added", a chevron (opens a list).
enum class AddLapTrailing { none, plus, adding, added, chevron };

// One row of the dialog: an icon, a lap number or an avatar letter at the start, a title and a
// subtitle, a lap time in its style and the trailing mark. Its text is the title, time and
// subtitle, so automation and accessibility read what it says; it clicks only with a tap action.
struct AddLapRowSpec {
    QString key;
    QString icon;   // an icon name, or empty
    QString leading; // a lap number, or empty
    QString avatar;  // an avatar's letter, or empty
    QString title;
    bool titleIsTime = false; // a lap row: the title is the lap time in the monospaced family
    AddLapTimeStyle titleStyle = AddLapTimeStyle::plain;
    QString subtitle;
    bool subtitleIsError = false;
    QString time;
    AddLapTimeStyle timeStyle = AddLapTimeStyle::plain;
    AddLapTrailing trailing = AddLapTrailing::none;
    bool selected = false;
    std::function<void()> onTap;
};

// Adds laps to the comparison one at a time while it stays open: quick picks (all-time best,
// the optimal laps), the user's compatible sessions and friends' shared sessions on the left,
// the chosen session's laps on the right. Every lap it adds is in the comparison when "Done"
// closes it.
class AddComparisonLapDialog final : public QDialog {
    Q_OBJECT
public:
    struct Inputs {
        SessionRecordingSummary session;
        std::optional<QString> sessionOwnerUid;
        SessionLapSummary currentLap;
        AddComparisonLapSources sources;
        OptimalLapOffers offers;
        std::function<QCoro::Task<>(ComparisonLap, SessionPlaybackDataSource &)> onAdd;
        std::function<bool(const ComparisonLap &)> isAdded;
    };

    AddComparisonLapDialog(Inputs inputs, const AppLocalizations &l10n, QWidget *parent = nullptr);
    ~AddComparisonLapDialog() override;

    // Starts the add unless the lap is added or being added.
    void addComparison(const ComparisonLap &lap, SessionPlaybackDataSource &source);
    void requestTodayOptimal();
    void chooseSession(const SessionRecordingSummary &session, const std::optional<FriendReferenceSessions> &owner, bool highlightFastest);
    bool isAdding(const QString &key) const { return m_adding.contains(key); }
    bool hasFailed(const QString &key) const { return m_failed.contains(key); }

private:
    struct Offer {
        bool requested = false;
        bool done = false;
        bool failed = false;
        std::optional<ComparisonLap> lap;
    };
    struct Choice {
        SessionRecordingSummary session;
        std::optional<FriendReferenceSessions> owner;
        bool highlightFastest = false;
    };

    QCoro::Task<> runAdd(ComparisonLap lap, SessionPlaybackDataSource *source);
    QCoro::Task<> loadOwnSessions();
    QCoro::Task<> loadFriends();
    QCoro::Task<> follow(SharedFuture<std::optional<ComparisonLap>> load, Offer AddComparisonLapDialog::*offer, bool addWhenReady);
    void rebuild();
    // After a rebuild: the keyboard on the pane's row of that key, or the nearest that can still
    // be picked.
    void keepKeyboardNear(QWidget *pane, const QString &key);
    void buildSessionsPane(QVBoxLayout *layout);
    void buildLapsPane(QVBoxLayout *layout);
    ComparisonLap comparisonLapOf(const Choice &choice, const SessionLapSummary &lap) const;
    QWidget *optimalRow(const QString &key, const QString &icon, const QString &title, const QString &subtitle, const Offer &offer,
                        const QString &unavailable, const QString &shortcutLog);
    QWidget *row(AddLapRowSpec spec);
    QWidget *message(const QString &key, const QString &text, std::function<void()> retry);
    void retryLoads();
    AddLapTrailing trailingFor(const ComparisonLap &lap) const;
    bool isBusy(const ComparisonLap &lap) const;

    Inputs m_inputs;
    HeldCatalogue m_l10n;
    std::optional<QList<SessionRecordingSummary>> m_ownSessions;
    bool m_ownFailed = false;
    std::optional<std::vector<FriendReferenceSessions>> m_friends;
    bool m_friendsFailed = false;
    Offer m_thisSessionOptimal;
    Offer m_todayOptimal;
    Offer m_todayVideoOptimal;
    std::optional<Choice> m_choice;
    std::optional<FriendReferenceSessions> m_friend;
    QSet<QString> m_adding;
    QSet<QString> m_failed;
    QWidget *m_sessionsPane = nullptr;
    QWidget *m_lapsPane = nullptr;
    class QPushButton *m_done = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
