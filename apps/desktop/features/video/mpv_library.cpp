/*
 * Loads libmpv with dlopen at run time and fills a table of function pointers from it. The table
 * is built in one go by load, kept in a function-local static by get, and can be requested early
 * on a pool thread through preload. A missing library or symbol throws before the table is stored,
 * so callers of get never see a partly filled one.
 */
#include "apps/desktop/features/video/mpv_library.h"

#include <QtConcurrent/QtConcurrentRun>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace quintrel {

namespace {

// The library of the client API major version these headers describe.
std::string libraryName()
{
    // The major version sits above the low 16 bits: 0x20003 would give libmpv.so.2.
    return "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);
}

template <typename Function>
void resolve(void *library, const char *name, Function &out)
{
    // dlsym checks the name only and the cast takes the type of out, so a name paired with the
    // wrong member goes unnoticed here.
    out = reinterpret_cast<Function>(::dlsym(library, name));
    if (!out)
        throw std::runtime_error(std::string("libmpv has no ") + name);
}

MpvLibrary load()
{
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the library's symbols out of later lookups by others.
    void *library = ::dlopen(libraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // May be null, which must not be appended to a std::string.
        const char *error = ::dlerror();
        throw std::runtime_error(std::string("libmpv could not be loaded: ") + (error ? error : libraryName()));
    }
    // Never closed: players and their threads live until exit.
    MpvLibrary api;
    // A member added to MpvLibrary needs its line here, or it stays null.
    resolve(library, "mpv_create", api.create);
    resolve(library, "mpv_initialize", api.initialize);
    resolve(library, "mpv_terminate_destroy", api.terminateDestroy);
    resolve(library, "mpv_set_option_string", api.setOptionString);
    resolve(library, "mpv_set_property_string", api.setPropertyString);
    resolve(library, "mpv_set_property_async", api.setPropertyAsync);
    resolve(library, "mpv_get_property", api.getProperty);
    resolve(library, "mpv_get_property_async", api.getPropertyAsync);
    resolve(library, "mpv_command_async", api.commandAsync);
    resolve(library, "mpv_observe_property", api.observeProperty);
    resolve(library, "mpv_request_log_messages", api.requestLogMessages);
    resolve(library, "mpv_set_wakeup_callback", api.setWakeupCallback);
    resolve(library, "mpv_wait_event", api.waitEvent);
    resolve(library, "mpv_error_string", api.errorString);
    resolve(library, "mpv_render_context_create", api.renderContextCreate);
    resolve(library, "mpv_render_context_free", api.renderContextFree);
    resolve(library, "mpv_render_context_render", api.renderContextRender);
    resolve(library, "mpv_render_context_set_update_callback", api.renderContextSetUpdateCallback);
    resolve(library, "mpv_render_context_update", api.renderContextUpdate);
    resolve(library, "mpv_render_context_get_info", api.renderContextGetInfo);
    return api;
}

} // namespace

// A call made while another thread is still loading waits for that load and shares its result.
const MpvLibrary &MpvLibrary::get()
{
    // A failed load throws out of the initialiser, so the next player tries again.
    static const MpvLibrary api = load();
    return api;
}

void MpvLibrary::preload()
{
    (void)QtConcurrent::run([] {
        try {
            get();
        } catch (const std::exception &) {
        }
    });
}

} // namespace quintrel
