#pragma once

// Paths of the programs and libraries the build makes for the tests (the fake TDLib, the
// application itself), handed in through CTest's environment rather than compiled in, so that
// test sources compile alike in every checkout and the compiler cache serves a fresh clone.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tw::test {

/// The path in the environment variable; a program started outside CTest stops with a message
/// instead of running with none (an empty TDJSON_PATH would load the real TDLib).
inline QByteArray builtPath(const char* variable) {
    const QByteArray path = qgetenv(variable);
    if (path.isEmpty())
        qFatal("%s is not set: run this test through CTest (ctest -R <name>)", variable);
    return path;
}

inline QByteArray fakeTdJsonLibrary() {
    return builtPath("TW_FAKE_TDJSON_PATH");
}

} // namespace tw::test
