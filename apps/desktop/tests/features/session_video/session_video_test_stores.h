#pragma once

#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quintrel::testing {

// A session's link and composition stores in a temporary support folder, with the log
// captured: what the video page's view-model and section tests build on.
class SessionVideoStoresTest : public ::testing::Test {
protected:
    QTemporaryDir m_root;
    LoggingTestScope logging;
    SessionRecordingSummary session = sampleSession();
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    FileSessionVideoLinkStore links {guard,
        std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), gate, m_root.path()};
    FileSessionVideoCompositionStore compositions {m_root.path()};
};

} // namespace quintrel::testing
