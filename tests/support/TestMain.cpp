// The main() of every test program: a QApplication (offscreen unless told otherwise), so that
// tasks can hand their results to the main thread and widgets can be built.
//
// The test files of one folder are linked into one program; CTest runs each file's tests in a
// process of their own with --tw-test-file=<file name without extension>. A --gtest_filter
// given as well narrows that set further.
#include "StorageCore/Concurrency/TaskRunner.h"

#include <QApplication>
#include <QLocale>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view fileOption = "--tw-test-file=";

// gtest's own wildcard rules: '*' any run of characters, '?' one character.
bool matchesWildcard(std::string_view pattern, std::string_view name) {
    if (pattern.empty())
        return name.empty();
    if (pattern.front() == '*')
        return matchesWildcard(pattern.substr(1), name) ||
               (!name.empty() && matchesWildcard(pattern, name.substr(1)));
    return !name.empty() && (pattern.front() == '?' || pattern.front() == name.front()) &&
           matchesWildcard(pattern.substr(1), name.substr(1));
}

bool matchesAny(std::string_view patterns, std::string_view name) {
    while (true) {
        const size_t end = patterns.find(':');
        if (matchesWildcard(patterns.substr(0, end), name))
            return true;
        if (end == std::string_view::npos)
            return false;
        patterns.remove_prefix(end + 1);
    }
}

// "POSITIVE[-NEGATIVE]", as --gtest_filter reads it.
bool matchesFilter(std::string_view filter, std::string_view name) {
    const size_t dash = filter.find('-');
    std::string_view positive = filter.substr(0, dash);
    if (positive.empty())
        positive = "*";
    if (!matchesAny(positive, name))
        return false;
    return dash == std::string_view::npos || !matchesAny(filter.substr(dash + 1), name);
}

std::string_view fileStem(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return path.substr(0, path.rfind('.'));
}

// Narrows the run to the tests defined in the named file. False when it has none.
bool selectTestsOfFile(std::string_view file) {
    const std::string userFilter = GTEST_FLAG_GET(filter);
    std::string selected;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(j);
            const std::string name = std::string(info.test_suite_name()) + '.' + info.name();
            if (fileStem(info.file()) != file || !matchesFilter(userFilter, name))
                continue;
            if (!selected.empty())
                selected += ':';
            selected += name;
        }
    }
    if (selected.empty())
        return false;
    GTEST_FLAG_SET(filter, selected);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string testFile;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with(fileOption)) {
            testFile = argv[i] + fileOption.size();
            std::memmove(argv + i, argv + i + 1, sizeof(char*) * (argc - i));
            --argc;
            break;
        }
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!testFile.empty() && !selectTestsOfFile(testFile)) {
        std::fprintf(stderr,
                     "no test of this program is defined in %s.cpp (or matches the filter)\n",
                     testFile.c_str());
        return 1;
    }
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
