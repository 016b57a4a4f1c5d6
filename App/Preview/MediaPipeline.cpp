#include "App/Preview/MediaPipeline.h"

#include <QLoggingCategory>

#include <dlfcn.h>

#include <cstdint>

Q_LOGGING_CATEGORY(lcMediaPipeline, "MediaPipeline")

namespace tw::MediaPipeline {

namespace {

// GLib and GStreamer, found at run time (Qt's back end links them; nothing here does). The
// constants are GStreamer's stable ABI.
using GType = std::uintptr_t;
struct GValueLayout { // GValue: a type and two 64-bit data words
    GType type;
    std::uint64_t data[2];
};
using Hook = int (*)(void* hint, unsigned count, const GValueLayout* values, void* data);

constexpr int formatTime = 3;        // GST_FORMAT_TIME
constexpr int seekFlush = 1 << 0;    // GST_SEEK_FLAG_FLUSH
constexpr int seekAccurate = 1 << 1; // GST_SEEK_FLAG_ACCURATE
constexpr int seekTypeSet = 1;       // GST_SEEK_TYPE_SET
constexpr std::int64_t noTime = -1;  // GST_CLOCK_TIME_NONE
constexpr int stateNull = 1;         // GST_STATE_NULL
constexpr int changeFailure = 0;     // GST_STATE_CHANGE_FAILURE
constexpr std::uint64_t stopWaitNs = 10'000'000'000ull;
constexpr std::uint64_t seekWaitNs = 3'000'000'000ull;

struct Api {
    GType (*binType)() = nullptr;
    GType (*pipelineType)() = nullptr;
    void* (*classRef)(GType) = nullptr;
    unsigned (*signalLookup)(const char*, GType) = nullptr;
    unsigned long (*addEmissionHook)(unsigned, unsigned, Hook, void*, void*) = nullptr;
    void* (*valueGetObject)(const GValueLayout*) = nullptr;
    int (*instanceIsA)(void*, GType) = nullptr;
    int (*seek)(void*, double, int, int, int, std::int64_t, int, std::int64_t) = nullptr;
    int (*setState)(void*, int) = nullptr;
    int (*getState)(void*, int*, int*, std::uint64_t) = nullptr;
    void (*autoClock)(void*) = nullptr;
    bool hooked = false;
};

/// What the hook has seen on this thread while a player is made.
struct Capture {
    bool active = false;
    void* pipeline = nullptr;
    bool ambiguous = false;
};
thread_local Capture capturing;

const Api& api();

int elementAdded(void*, unsigned count, const GValueLayout* values, void*) {
    Capture& c = capturing;
    if (c.active && count > 0) {
        void* bin = api().valueGetObject(&values[0]);
        if (bin && api().instanceIsA(bin, api().pipelineType())) {
            if (c.pipeline && c.pipeline != bin)
                c.ambiguous = true;
            c.pipeline = bin;
        }
    }
    return 1; // stays installed
}

template <typename F> bool resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

const Api& api() {
    static const Api loaded = [] {
        Api a;
        void* gst = ::dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
        void* gobject = ::dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (!gst || !gobject)
            return a;
        const bool found = resolve(gst, "gst_bin_get_type", a.binType) &&
                           resolve(gst, "gst_pipeline_get_type", a.pipelineType) &&
                           resolve(gobject, "g_type_class_ref", a.classRef) &&
                           resolve(gobject, "g_signal_lookup", a.signalLookup) &&
                           resolve(gobject, "g_signal_add_emission_hook", a.addEmissionHook) &&
                           resolve(gobject, "g_value_get_object", a.valueGetObject) &&
                           resolve(gobject, "g_type_check_instance_is_a", a.instanceIsA) &&
                           resolve(gst, "gst_element_seek", a.seek) &&
                           resolve(gst, "gst_element_set_state", a.setState) &&
                           resolve(gst, "gst_element_get_state", a.getState) &&
                           resolve(gst, "gst_pipeline_auto_clock", a.autoClock);
        if (!found)
            return Api{};
        // The bin's class holds its signals: made once, kept for the process.
        a.classRef(a.binType());
        const unsigned added = a.signalLookup("element-added", a.binType());
        a.hooked = added != 0 && a.addEmissionHook(added, 0, &elementAdded, nullptr, nullptr) != 0;
        if (!a.hooked)
            qCInfo(lcMediaPipeline) << "GStreamer's bins cannot be followed";
        return a;
    }();
    return loaded;
}

} // namespace

void* capture(const std::function<void()>& makePlayer) {
    const bool hooked = api().hooked;
    capturing = Capture{hooked, nullptr, false};
    makePlayer();
    const Capture seen = capturing;
    capturing = Capture{};
    if (!hooked || seen.ambiguous)
        return nullptr;
    return seen.pipeline;
}

void clockByOutput(void* pipeline) {
    if (pipeline && api().autoClock)
        api().autoClock(pipeline);
}

bool seek(void* pipeline, qint64 milliseconds) {
    if (!pipeline || !api().seek)
        return false;
    const qint64 target = std::max<qint64>(0, milliseconds);
    if (!api().seek(pipeline, 1.0, formatTime, seekFlush | seekAccurate, seekTypeSet,
                    target * 1'000'000, seekTypeSet, noTime))
        return false;
    // Waited for: the pipeline settles once the data at the new place has come, so what is
    // asked next (playing on) starts from there. (One seek only: Ogg's demuxer, reading a
    // stream, can hang on flushing seeks that follow each other closely.)
    waitSettled(pipeline);
    return true;
}

void waitSettled(void* pipeline) {
    if (!pipeline || !api().getState)
        return;
    int state = 0, pending = 0;
    api().getState(pipeline, &state, &pending, seekWaitNs);
}

bool stop(void* pipeline) {
    if (!pipeline || !api().setState)
        return false;
    if (api().setState(pipeline, stateNull) == changeFailure)
        return false;
    int state = 0;
    return api().getState(pipeline, &state, nullptr, stopWaitNs) != changeFailure &&
           state == stateNull;
}

} // namespace tw::MediaPipeline
