/*
 * Opens one clip file on the desktop player and reports a refused path or a failed load by
 * throwing.
 */
#include "apps/desktop/features/lap_analysis/video/lap_video_player.h"

#include <QtCore/QFileInfo>

#include <stdexcept>

namespace quintrel {

QCoro::Task<> MpvLapVideoPlayer::open(QString path)
{
    // Only resolved local regular files reach a player.
    const QFileInfo file(path);
    if (!file.isAbsolute() || !file.isFile())
        throw std::runtime_error("the clip's file is not a local regular file");
    co_await m_player->open(path);
    // Returning is not taken as success; the state must agree.
    if (m_player->state().hasError || !m_player->state().isReady)
        throw std::runtime_error("the clip's file could not be played");
}

} // namespace quintrel
