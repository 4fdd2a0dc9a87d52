/*
 * Hosts a .clap from tests: load opens a library once per path through dlopen and clap_entry and
 * keeps its factory and descriptors, and ClapInstance builds a clap_host whose callbacks record
 * what the plug-in asks for, then creates one plug-in and reads its extensions and parameter list.
 * Parameter events queue in pending and reach the plug-in through flush or the next process call,
 * which then clears the queue. The processing flag marks when the calling thread counts as the
 * audio thread. serviceMainThread runs timers, callbacks and restarts between blocks, and state
 * moves through byte vectors.
 */
#include "clap_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <dlfcn.h>

namespace corvane::test
{
namespace
{
/** Events handed to the plug-in in one call: a plain list of parameter values. */
struct InputEvents
{
    // A pointer to the caller's pending queue, not a copy, read only during the flush or process
    // call that builds this wrapper.
    const std::vector<clap_event_param_value>* events;
    // list.ctx is this object, so the static callbacks find the wrapper from the list pointer; an
    // InputEvents must stay where it was built while the plug-in reads the list.
    clap_input_events list { this, &InputEvents::size, &InputEvents::get };

    static uint32_t size (const clap_input_events* list)
    {
        return static_cast<uint32_t> (static_cast<const InputEvents*> (list->ctx)->events->size());
    }
    static const clap_event_header* get (const clap_input_events* list, uint32_t index)
    {
        // The header begins each clap_event_param_value, so its address stands for the whole
        // event, as CLAP expects.
        return &(*static_cast<const InputEvents*> (list->ctx)->events)[index].header;
    }
};

/** The plug-in's own events (gestures and values it reports): accepted and dropped. */
const clap_output_events kDiscardedEvents { nullptr, [] (const clap_output_events*, const clap_event_header*) { return true; } };
} // namespace

// Results are cached by path, so a second load of the same path returns the first library without
// dlopen or init again; a failed load is not cached and is attempted again in full.
const ClapLibrary* ClapLibrary::load (const std::string& path, std::string& error)
{
    static std::map<std::string, ClapLibrary> loaded;
    if (const auto it = loaded.find (path); it != loaded.end())
        return &it->second;

    // RTLD_NOW resolves every symbol at open, so a library with an unresolved symbol fails here
    // with dlerror's text rather than later in a test.
    void* handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = std::string ("dlopen: ") + ::dlerror();
        return nullptr;
    }
    const auto* entry = static_cast<const clap_plugin_entry*> (::dlsym (handle, "clap_entry"));
    if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version))
    {
        error = "no compatible clap_entry";
        return nullptr;
    }
    if (! entry->init (path.c_str()))
    {
        error = "clap_entry.init failed";
        return nullptr;
    }

    ClapLibrary library;
    library.factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    if (library.factory == nullptr)
    {
        error = "no plug-in factory";
        return nullptr;
    }
    for (uint32_t i = 0; i < library.factory->get_plugin_count (library.factory); ++i)
        library.descriptors.push_back (library.factory->get_plugin_descriptor (library.factory, i));
    // The map keeps its own copy of library; the returned pointer stays valid because std::map
    // nodes do not move when later paths are added.
    return &loaded.emplace (path, library).first->second;
}

//==============================================================================
const void* ClapInstance::hostExtension (const clap_host*, const char* id)
{
    // Each extension table is one static shared by every instance; its callbacks reach the right
    // instance through of (h), which reads host_data.
    static const clap_host_latency latency { [] (const clap_host* h) { ++of (h).asked.latencyChanged; } };
    // request_flush sets the same flag as request_callback but is not counted in asked.callbacks,
    // so the next serviceMainThread pass calls on_main_thread.
    static const clap_host_params params {
        [] (const clap_host* h, clap_param_rescan_flags) { ++of (h).asked.paramsRescan; },
        [] (const clap_host*, clap_id, clap_param_clear_flags) {},
        [] (const clap_host* h) { of (h).callbackRequested = true; },
    };
    static const clap_host_state state { [] (const clap_host* h) { ++of (h).asked.stateDirty; } };
    // A new timer gets id size + 1, so the first registration gets 1; serviceMainThread fires
    // every registered timer on each pass whatever its period.
    static const clap_host_timer_support timers {
        [] (const clap_host* h, uint32_t period, clap_id* timerId) {
            auto& self = of (h);
            *timerId = static_cast<clap_id> (self.timers.size() + 1);
            self.timers[*timerId] = period;
            return true;
        },
        [] (const clap_host* h, clap_id timerId) { return of (h).timers.erase (timerId) == 1; },
    };
    // The main thread is whichever call runs with processing false, the audio thread whichever
    // runs with it true, so one thread takes both roles in turn.
    static const clap_host_thread_check threads {
        [] (const clap_host* h) { return ! of (h).processing; },
        [] (const clap_host* h) { return of (h).processing; },
    };
    static const clap_host_gui gui {
        [] (const clap_host*) {},
        [] (const clap_host* h, uint32_t width, uint32_t height) {
            of (h).asked.resizes.emplace_back (width, height);
            return true;
        },
        [] (const clap_host*) { return true; },
        [] (const clap_host*) { return true; },
        [] (const clap_host*, bool) {},
    };

    // Ids not in this map, audio ports among them, yield nullptr, which tells the plug-in the host
    // lacks that extension.
    const std::map<std::string, const void*> extensions {
        { CLAP_EXT_LATENCY, &latency }, { CLAP_EXT_PARAMS, &params },       { CLAP_EXT_STATE, &state },
        { CLAP_EXT_TIMER_SUPPORT, &timers }, { CLAP_EXT_THREAD_CHECK, &threads }, { CLAP_EXT_GUI, &gui },
    };
    const auto it = extensions.find (id);
    return it != extensions.end() ? it->second : nullptr;
}

// host_data is this, so the instance must stay at one address; with copying deleted it cannot be
// copied or moved.
ClapInstance::ClapInstance (const ClapLibrary& library, const char* pluginId)
{
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "corvane clap test host";
    host.vendor = "Veskwood Audio";
    host.url = "";
    host.version = "1";
    host.get_extension = &ClapInstance::hostExtension;
    // A restart is counted and flagged here, then carried out by serviceMainThread, and only while
    // the instance is active.
    host.request_restart = [] (const clap_host* h) {
        ++of (h).asked.restart;
        of (h).restartRequested = true;
    };
    host.request_process = [] (const clap_host*) {};
    host.request_callback = [] (const clap_host* h) {
        ++of (h).asked.callbacks;
        of (h).callbackRequested = true;
    };

    // On failure plugin stays nullptr, created() reports false and the destructor does nothing.
    plugin = library.factory->create_plugin (library.factory, &host, pluginId);
    if (plugin == nullptr)
        return;
    if (! plugin->init (plugin))
    {
        plugin->destroy (plugin);
        plugin = nullptr;
        return;
    }

    // Any extension may be nullptr; value, text, flush, latency, serviceMainThread and the state
    // calls check theirs, while gui() and audioPorts() return the pointer as it is.
    const auto extension = [this] (const char* id) { return plugin->get_extension (plugin, id); };
    paramsExt = static_cast<const clap_plugin_params*> (extension (CLAP_EXT_PARAMS));
    stateExt = static_cast<const clap_plugin_state*> (extension (CLAP_EXT_STATE));
    latencyExt = static_cast<const clap_plugin_latency*> (extension (CLAP_EXT_LATENCY));
    timerExt = static_cast<const clap_plugin_timer_support*> (extension (CLAP_EXT_TIMER_SUPPORT));
    guiExt = static_cast<const clap_plugin_gui*> (extension (CLAP_EXT_GUI));
    portsExt = static_cast<const clap_plugin_audio_ports*> (extension (CLAP_EXT_AUDIO_PORTS));

    // The parameter list is read once here; rows whose get_info fails are skipped, and a later
    // rescan request is only counted, never reread.
    for (uint32_t i = 0; paramsExt != nullptr && i < paramsExt->count (plugin); ++i)
    {
        clap_param_info info {};
        if (paramsExt->get_info (plugin, i, &info))
            params.push_back ({ info.id, info.name, info.min_value, info.max_value, info.default_value, info.flags,
                                info.cookie });
    }
}

ClapInstance::~ClapInstance()
{
    if (plugin == nullptr)
        return;
    // A plug-in must be deactivated before it is destroyed.
    if (isActive)
        deactivate();
    plugin->destroy (plugin);
}

std::optional<ClapInstance::Parameter> ClapInstance::parameterNamed (const std::string& name) const
{
    // A linear search; with duplicate names the first row wins.
    for (const auto& p : params)
        if (p.name == name)
            return p;
    return std::nullopt;
}

std::optional<double> ClapInstance::value (clap_id id) const
{
    double v = 0.0;
    if (paramsExt == nullptr || ! paramsExt->get_value (plugin, id, &v))
        return std::nullopt;
    return v;
}

std::string ClapInstance::text (clap_id id, double v) const
{
    char buffer[256] {};
    // An empty string stands for failure as well as for an empty text.
    if (paramsExt == nullptr || ! paramsExt->value_to_text (plugin, id, v, buffer, sizeof (buffer)))
        return {};
    return buffer;
}

void ClapInstance::set (clap_id id, double v, uint32_t time)
{
    clap_event_param_value event {};
    event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    // The cookie comes from the snapshot; an id absent from it leaves the cookie null.
    for (const auto& p : params)
        if (p.id == id)
            event.cookie = p.cookie;
    // -1 in these fields means the value is not tied to any note, port, channel or key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = v;
    pending.push_back (event);
    // While inactive the change is flushed at once, so value reads it back immediately; while
    // active it waits for the next process or flush.
    if (! isActive)
        flush();
}

void ClapInstance::flush()
{
    // Without a params extension the events stay queued and go out with the next process call.
    if (paramsExt == nullptr)
        return;
    InputEvents in { &pending };
    // A flush counts as audio-thread work only while active; inactive, it is a main-thread call.
    processing = isActive;
    paramsExt->flush (plugin, &in.list, &kDiscardedEvents);
    processing = false;
    pending.clear();
}

bool ClapInstance::activate (double sampleRate, uint32_t maxFrames)
{
    rate = sampleRate;
    maxBlock = maxFrames;
    // Cleared so that a request made before this activation does not trigger another restart; rate
    // and maxBlock are kept for the restart's own activate.
    restartRequested = false;
    isActive = plugin->activate (plugin, sampleRate, 1, maxFrames);
    if (! isActive)
        return false;
    // start_processing runs on the audio thread, so the flag is set around it.
    processing = true;
    const auto started = plugin->start_processing (plugin);
    processing = false;
    return started;
}

void ClapInstance::deactivate()
{
    processing = true;
    plugin->stop_processing (plugin);
    processing = false;
    // deactivate is a main-thread call, so it follows stop_processing with the flag already
    // cleared.
    plugin->deactivate (plugin);
    isActive = false;
}

uint32_t ClapInstance::latency() const
{
    return latencyExt != nullptr ? latencyExt->get (plugin) : 0;
}

bool ClapInstance::process (const float* const in[2], float* const out[2], uint32_t frames)
{
    clap_audio_buffer input {};
    // clap_audio_buffer holds non-const pointers; both ports carry one stereo channel pair.
    input.data32 = const_cast<float**> (in);
    input.channel_count = 2;
    clap_audio_buffer output {};
    output.data32 = const_cast<float**> (out);
    output.channel_count = 2;

    InputEvents events { &pending };
    clap_process call {};
    call.steady_time = steadyTime;
    call.frames_count = frames;
    call.audio_inputs = &input;
    call.audio_outputs = &output;
    call.audio_inputs_count = 1;
    call.audio_outputs_count = 1;
    call.in_events = &events.list;
    call.out_events = &kDiscardedEvents;

    processing = true;
    // processEntry is a plain call unless setProcessEntry wraps it in real-time checks.
    const auto status = processEntry (plugin, &call);
    processing = false;
    // Each queued event reaches exactly one process call.
    pending.clear();
    // steady_time counts frames since creation, so after two 256-frame blocks the third call gets
    // 512.
    steadyTime += frames;
    // Every status but CLAP_PROCESS_ERROR counts as success.
    return status != CLAP_PROCESS_ERROR;
}

void ClapInstance::serviceMainThread (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    // A do-while makes at least one pass even for ms 0; each pass sleeps 5 ms, so
    // serviceMainThread (1) makes exactly one.
    do
    {
        if (timerExt != nullptr)
            for (const auto& timer : std::map<clap_id, uint32_t> (timers))
                timerExt->on_timer (plugin, timer.first);
        if (callbackRequested)
        {
            // The flag is cleared before the call, so a request made inside on_main_thread waits
            // for the next pass.
            callbackRequested = false;
            plugin->on_main_thread (plugin);
        }
        if (restartRequested && isActive)
        {
            deactivate();
            // activate clears restartRequested; a request made while inactive is dropped by the
            // next activate.
            activate (rate, maxBlock);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    } while (std::chrono::steady_clock::now() < end);
}

std::optional<std::vector<uint8_t>> ClapInstance::saveState() const
{
    std::vector<uint8_t> bytes;
    // Each write appends all its bytes and reports the full size.
    clap_ostream stream { &bytes, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                             const auto* first = static_cast<const uint8_t*> (data);
                             static_cast<std::vector<uint8_t>*> (s->ctx)->insert (
                                 static_cast<std::vector<uint8_t>*> (s->ctx)->end(), first, first + size);
                             return static_cast<int64_t> (size);
                         } };
    if (stateExt == nullptr || ! stateExt->save (plugin, &stream))
        return std::nullopt;
    return bytes;
}

bool ClapInstance::loadState (const std::vector<uint8_t>& bytes)
{
    // Handed out in pieces of at most 1000 bytes, as a host reading a project file may.
    struct Reader
    {
        const std::vector<uint8_t>& bytes;
        size_t position = 0;
    } reader { bytes };
    clap_istream stream { &reader, [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
                             auto& r = *static_cast<Reader*> (s->ctx);
                             // Each read returns the least of what was asked, 1000 bytes and what
                             // remains: 2500 bytes read with large requests arrive as 1000, 1000
                             // and 500, then 0, which ends the stream.
                             const auto count = std::min<size_t> ({ static_cast<size_t> (size), size_t { 1000 },
                                                                    r.bytes.size() - r.position });
                             std::memcpy (buffer, r.bytes.data() + r.position, count);
                             r.position += count;
                             return static_cast<int64_t> (count);
                         } };
    return stateExt != nullptr && stateExt->load (plugin, &stream);
}

} // namespace corvane::test
