// Collects the lines the Qt log receives, from any thread, while alive.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace tw::test {

class LogLines {
public:
    LogLines() {
        std::lock_guard lock(state().mutex);
        state().lines.clear();
        state().collecting = true;
        state().previous = qInstallMessageHandler(&receive);
    }
    ~LogLines() {
        std::lock_guard lock(state().mutex);
        qInstallMessageHandler(state().previous);
        state().collecting = false;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() const {
        std::lock_guard lock(state().mutex);
        return state().lines;
    }
    /// The lines that contain text.
    QStringList containing(const QString& text) const { return lines().filter(text); }

private:
    /// What the handler reaches: never the collector itself, which lives on a test's stack
    /// while a job of an earlier test may still log from its own thread.
    struct State {
        std::mutex mutex;
        bool collecting = false;
        QStringList lines;
        QtMessageHandler previous = nullptr;
    };
    static State& state() {
        static State* instance = new State; // never destroyed: jobs may log at exit
        return *instance;
    }
    static void receive(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard lock(state().mutex);
            if (state().collecting)
                state().lines.append(text);
            previous = state().previous;
        }
        if (previous)
            previous(type, context, text);
    }
};

} // namespace tw::test
