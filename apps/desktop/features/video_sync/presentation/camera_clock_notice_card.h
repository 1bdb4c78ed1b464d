#pragma once

#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"

#include <QtWidgets/QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace quintrel {

class AppLocalizations;

// The camera clock notice above the video: a clock icon, the advice and how to fix the clock,
// and "Got it", which runs the dismiss action.
class CameraClockNoticeCard final : public QFrame {
    Q_OBJECT
public:
    CameraClockNoticeCard(const CameraClockNotice &notice, std::function<void()> dismiss,
        const AppLocalizations &l10n, QWidget *parent = nullptr);

    // The advice in semi-bold, the separator, then the fix sentence, as rich text.
    static QString messageMarkup(const CameraClockNotice &notice, const AppLocalizations &l10n);

private:
    std::function<void()> m_dismiss;
};

} // namespace quintrel
