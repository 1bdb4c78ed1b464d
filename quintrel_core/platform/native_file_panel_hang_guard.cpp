#include "quintrel_core/platform/native_file_panel_hang_guard.h"

namespace quintrel {

NativeFilePanelHangGuard &NativeFilePanelHangGuard::instance()
{
    static NativeFilePanelHangGuard guard;
    return guard;
}

} // namespace quintrel
