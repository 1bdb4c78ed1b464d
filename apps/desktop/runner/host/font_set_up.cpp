#include "apps/desktop/runner/host/font_set_up.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <fontconfig/fontconfig.h>

#include <utility>

namespace quintrel {

FontSetUp::FontSetUp()
{
    std::future<bool> ready = m_applicationReady.get_future();
    m_thread = std::thread([ready = std::move(ready)]() mutable {
        FcInit();
        if (ready.get()) {
            ensureShippedFontsRegistered();
            // The screens' text face is resolved here too: it reads the whole font list, which
            // the window's thread then finds read.
            DesktopTheme::textFamilies();
        }
    });
}

FontSetUp::~FontSetUp()
{
    // A start that ends before its application object lets the thread go without registering.
    if (!m_readySaid)
        m_applicationReady.set_value(false);
    finish();
}

void FontSetUp::finish()
{
    if (m_thread.joinable())
        m_thread.join();
}

void FontSetUp::applicationReady()
{
    if (std::exchange(m_readySaid, true))
        return;
    m_applicationReady.set_value(true);
}

} // namespace quintrel
