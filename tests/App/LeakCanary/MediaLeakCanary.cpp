// A leak of ours made under Qt Multimedia: 100 bytes allocated in a slot that
// QMediaPlayer::setSource calls (through its sourceChanged signal) and never freed. The media
// libraries' own leaks are suppressed by function (tests/support/lsan.supp); this one must
// still be reported. Its CTest test passes only when LeakSanitizer reports these 100 bytes
// from twMediaCanaryLeak (ASan builds only).
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QUrl>

#include <cstdio>

namespace {

void* volatile kept = nullptr;

__attribute__((noinline)) void twMediaCanaryLeak() {
    kept = new char[100];
    kept = nullptr; // the only pointer to the block is gone: a direct leak
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QMediaPlayer player;
    QObject::connect(&player, &QMediaPlayer::sourceChanged, [] { twMediaCanaryLeak(); });
    player.setSource(QUrl(QStringLiteral("file:///nonexistent/canary.wav")));
    std::puts("canary: leaked 100 bytes under QMediaPlayer::setSource");
    return 0;
}
