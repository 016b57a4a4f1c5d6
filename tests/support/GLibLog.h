// Collects what GLib's log receives at CRITICAL or WARNING level (GLib, GObject, GStreamer and
// its plug-ins report misuse and failed checks there, not through Qt's log), from any thread,
// while alive; everything is still passed on to GLib's own output.
#pragma once

#include <QString>
#include <QStringList>

#include <dlfcn.h>

#include <mutex>

namespace tw::test {

class GLibLog {
public:
    GLibLog() {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.setDefault) {
            void* glib = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
            s.setDefault = glib ? reinterpret_cast<SetDefault>(
                                      ::dlsym(glib, "g_log_set_default_handler"))
                                : nullptr;
        }
        s.lines.clear();
        s.collecting = true;
        if (s.setDefault)
            s.previous = s.setDefault(&receive, nullptr);
    }
    ~GLibLog() {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.collecting = false;
        if (s.setDefault && s.previous)
            s.setDefault(s.previous, s.previousData);
    }
    GLibLog(const GLibLog&) = delete;
    GLibLog& operator=(const GLibLog&) = delete;

    /// Whether GLib's log could be followed at all.
    bool isFollowing() const { return state().setDefault != nullptr; }
    /// "<domain>-CRITICAL: <message>" (or WARNING), in the order logged.
    QStringList lines() const {
        std::lock_guard lock(state().mutex);
        return state().lines;
    }
    QStringList criticals() const { return lines().filter(QStringLiteral("-CRITICAL: ")); }

private:
    using Handler = void (*)(const char* domain, int level, const char* message, void* data);
    using SetDefault = Handler (*)(Handler handler, void* data);
    static constexpr int levelCritical = 1 << 3; // G_LOG_LEVEL_CRITICAL
    static constexpr int levelWarning = 1 << 4;  // G_LOG_LEVEL_WARNING

    struct State {
        std::mutex mutex;
        SetDefault setDefault = nullptr;
        Handler previous = nullptr;
        void* previousData = nullptr;
        bool collecting = false;
        QStringList lines;
    };
    /// Never destroyed: a streaming thread may log at exit.
    static State& state() {
        static State* instance = new State;
        return *instance;
    }
    static void receive(const char* domain, int level, const char* message, void* data) {
        Handler previous = nullptr;
        {
            std::lock_guard lock(state().mutex);
            if (state().collecting && (level & (levelCritical | levelWarning)))
                state().lines.append(QString::fromUtf8(domain ? domain : "") +
                                     ((level & levelCritical) ? QStringLiteral("-CRITICAL: ")
                                                              : QStringLiteral("-WARNING: ")) +
                                     QString::fromUtf8(message ? message : ""));
            previous = state().previous;
        }
        if (previous)
            previous(domain, level, message, data);
    }
};

} // namespace tw::test
