// The main() of every test executable: a QApplication (offscreen unless told otherwise), so
// that tasks can hand their results to the main thread and widgets can be built.
#include "StorageCore/Concurrency/TaskRunner.h"

#include <QApplication>
#include <QLocale>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The application ends with _exit() once its quit is done; a test program returns, and its
    // statics (Qt's MIME database, say) are destroyed while it exits. Jobs a test left running
    // (a listing still sorting its page) end first, so none of them meets a destroyed one.
    constexpr int ceilingMs = 30'000;
    if (!tw::threadPool(tw::TaskPool::general)->waitForDone(ceilingMs) ||
        !tw::threadPool(tw::TaskPool::transfers)->waitForDone(ceilingMs) ||
        !tw::detail::waitForOwnThreads(std::chrono::milliseconds(ceilingMs)))
        std::fprintf(stderr, "jobs still running at exit after %d s\n", ceilingMs / 1000);
    return result;
}
