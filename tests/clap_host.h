#pragma once

// A minimal CLAP host written on the CLAP headers alone, as a DAW loads a .clap: the library's
// clap_entry, its plug-in factory, one instance with the params, state, latency, audio-ports,
// timer-support and GUI extensions, and stereo float processing. Everything runs on the calling
// thread, which plays the host's main thread and, between start and stop of processing, its
// audio thread.

#include <clap/clap.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test
{

/** The loaded .clap library: opened once per process and kept, as hosts keep their plug-ins. */
class ClapLibrary
{
public:
    /** The library at `path`, or nullptr with `error` set. Later calls return the same library. */
    static const ClapLibrary* load (const std::string& path, std::string& error);

    const clap_plugin_factory* factory = nullptr;
    std::vector<const clap_plugin_descriptor*> descriptors;
};

/** One plug-in instance and the host around it. */
class ClapInstance
{
public:
    struct Parameter
    {
        clap_id id = 0;
        std::string name;
        double min = 0, max = 0, defaultValue = 0;
        uint32_t flags = 0;
        void* cookie = nullptr;
    };

    /** What the plug-in asked of the host, counted. */
    struct HostRequests
    {
        int restart = 0, latencyChanged = 0, paramsRescan = 0, callbacks = 0, stateDirty = 0;
        std::vector<std::pair<uint32_t, uint32_t>> resizes;
    };

    ClapInstance (const ClapLibrary& library, const char* pluginId);
    ~ClapInstance();

    ClapInstance (const ClapInstance&) = delete;
    ClapInstance& operator= (const ClapInstance&) = delete;

    bool created() const { return plugin != nullptr; }
    const std::vector<Parameter>& parameters() const { return params; }
    std::optional<Parameter> parameterNamed (const std::string& name) const;

    std::optional<double> value (clap_id id) const;
    std::string text (clap_id id, double value) const;
    /** Sets a parameter in its own units: through params.flush while inactive, with the next
        process call (or flush) while active, at sample `time` of that call's block (events of
        one block are given in time order). */
    void set (clap_id id, double value, uint32_t time = 0);
    /** Hands the pending parameter events over through params.flush, as a host does when it has
        changes but no audio to process; while active, this thread is the audio thread meanwhile. */
    void flush();

    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    bool active() const { return isActive; }
    uint32_t latency() const;

    /** Processes `frames` samples of two channels from `in` into `out`. */
    bool process (const float* const in[2], float* const out[2], uint32_t frames);

    /** The function that makes the plug-in's process call (by default a plain call): the
        real-time checks put their own around it. */
    using ProcessEntry = clap_process_status (*) (const clap_plugin*, const clap_process*);
    void setProcessEntry (ProcessEntry entry) { processEntry = entry; }

    /** Runs the host's main-thread duties for `ms` milliseconds: the plug-in's timers, its
        callback requests, and a restart (deactivate, activate) when it asked for one. */
    void serviceMainThread (int ms);

    std::optional<std::vector<uint8_t>> saveState() const;
    bool loadState (const std::vector<uint8_t>& bytes);

    const HostRequests& requests() const { return asked; }
    const clap_plugin* raw() const { return plugin; }
    const clap_plugin_gui* gui() const { return guiExt; }
    const clap_plugin_audio_ports* audioPorts() const { return portsExt; }

private:
    static const void* hostExtension (const clap_host* host, const char* id);
    static ClapInstance& of (const clap_host* host) { return *static_cast<ClapInstance*> (host->host_data); }

    clap_host host {};
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* paramsExt = nullptr;
    const clap_plugin_state* stateExt = nullptr;
    const clap_plugin_latency* latencyExt = nullptr;
    const clap_plugin_timer_support* timerExt = nullptr;
    const clap_plugin_gui* guiExt = nullptr;
    const clap_plugin_audio_ports* portsExt = nullptr;

    std::vector<Parameter> params;
    std::vector<clap_event_param_value> pending;
    std::map<clap_id, uint32_t> timers; // id -> period in ms
    HostRequests asked;
    bool isActive = false, processing = false, callbackRequested = false, restartRequested = false;
    double rate = 48000.0;
    uint32_t maxBlock = 512;
    int64_t steadyTime = 0;
    ProcessEntry processEntry = [] (const clap_plugin* p, const clap_process* call) { return p->process (p, call); };
};

} // namespace corvane::test
