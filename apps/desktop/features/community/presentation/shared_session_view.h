#pragma once

#include "apps/desktop/features/community/presentation/community_widgets.h"

#include "quintrel_core/features/community/presentation/community_screen_types.h"
#include "quintrel_core/features/gps/domain/gps_sample_list.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace quintrel {

class DesktopLapAnalysisPage;
class SessionDetailPage;
class SessionPlaybackDataSource;
class SessionReviewModel;

// A friend's session, read-only: the library's session page without any writing hook or
// footage, and the lap workbench for an opened lap. Everything is read from the friend's
// uploaded telemetry into memory; nothing of it is written to this computer's library.
class SharedSessionView final : public QWidget {
    Q_OBJECT
public:
    SharedSessionView(QString ownerUid, SharedSessionAccess access, CommunityScreenContext context,
        std::function<void(const SessionLapSummary &)> onOpenLap, QWidget *parent = nullptr);
    ~SharedSessionView() override;

    // The host shows another session or lap of the same owner; the route reloads only for a
    // session of another id.
    void show(const SessionRecordingSummary &session, const std::optional<SessionLapSummary> &lap);

    const QString &ownerUid() const { return m_ownerUid; }
    const GpsSampleList &route() const { return m_route; }
    int routeLoads() const { return m_routeLoads; }
    DesktopLapAnalysisPage *lapPage() const { return m_lapPage; }
    SessionDetailPage *sessionPage() const { return m_sessionPage; }
    bool showsLapForTesting() const;

private:
    void buildSessionPage();
    QCoro::Task<> loadRoute();
    SessionPlaybackDataSource *source();

    QString m_ownerUid;
    SharedSessionAccess m_access;
    CommunityScreenContext m_context;
    std::function<void(const SessionLapSummary &)> m_onOpenLap;
    std::shared_ptr<SessionPlaybackDataSource> m_source;
    std::optional<SessionRecordingSummary> m_session;
    std::optional<SessionLapSummary> m_lap;
    GpsSampleList m_route;
    qint64 m_routeGeneration = 0;
    int m_routeLoads = 0;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_sessionSlot = nullptr;
    std::shared_ptr<SessionReviewModel> m_review;
    SessionDetailPage *m_sessionPage = nullptr;
    QWidget *m_lapSlot = nullptr;
    DesktopLapAnalysisPage *m_lapPage = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
