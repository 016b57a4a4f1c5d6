// What a test needs of the machine (a tool, a service, a second file system). On a desk
// without it the test is skipped with the reason; in CI (CI=true), where the set-up installs
// everything, a missing requirement fails the test, so a green run means the test ran.
#pragma once

#include <QString>

#include <gtest/gtest.h>

namespace tw::test {

inline bool inCI() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace tw::test

/// Ends the test when `met` is false: a skip on a desk, a failure in CI. `why` is streamed.
#define TW_REQUIRE(met, why)                                                                       \
    do {                                                                                           \
        if (!(met)) {                                                                              \
            if (::tw::test::inCI())                                                                \
                FAIL() << "missing in CI: " << why;                                                \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (false)
