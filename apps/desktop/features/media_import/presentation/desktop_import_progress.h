#pragma once

#include "apps/desktop/features/media_import/desktop_session_import.h"

#include <QtWidgets/QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace quintrel {

class AppLocalizations;

// The stage, a bar and, with a known total, the bytes done of an import or scan. It keeps no
// state of its own: the owner of the progress presents it again on every change (Qt folds the
// repaints of one frame into one).
class DesktopImportProgress final : public QWidget {
public:
    static constexpr int kBarWidth = 320;

    explicit DesktopImportProgress(QWidget *parent = nullptr);

    void present(const AppLocalizations &l10n, const std::optional<VideoImportProgress> &progress,
        DesktopImportSource source);

private:
    QLabel *m_stage = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_bytes = nullptr;
};

} // namespace quintrel
