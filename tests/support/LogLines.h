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
        std::lock_guard lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                std::lock_guard lock(mutex());
                if (current())
                    current()->lines_.append(text);
                if (current() && current()->previous_)
                    current()->previous_(type, context, text);
            });
    }
    ~LogLines() {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() const {
        std::lock_guard lock(mutex());
        return lines_;
    }
    /// The lines that contain text.
    QStringList containing(const QString& text) const { return lines().filter(text); }

private:
    static std::mutex& mutex() {
        static std::mutex* instance = new std::mutex;
        return *instance;
    }
    static LogLines*& current() {
        static LogLines* instance = nullptr;
        return instance;
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

} // namespace tw::test
