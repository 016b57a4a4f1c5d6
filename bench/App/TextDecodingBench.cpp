// Telling a MiB of text's encoding and decoding it, as Quick Look does with a text file's first
// MiB, beside the yardstick of glibc's iconv alone converting the same bytes from the encoding
// it is known to be in (what remains is detection and the judging of readings). One case per
// path: the detector's answer trusted (French in Windows-1252, Japanese in Shift_JIS, valid
// UTF-8), doubted (a short Latin-1 line repeated, which the detector takes for Central
// European), no answer at all (Korean with CP949's extended syllables), and a 7-bit escape
// encoding (ISO-2022-JP). Goal: not noticeably slower than detection and iconv alone (a few
// milliseconds per MiB at most).
#include "App/Preview/TextDecoding.h"
#include "tests/support/IconvText.h"

#include <QElapsedTimer>
#include <QString>

#include <benchmark/benchmark.h>

using namespace tw;

namespace {

constexpr qsizetype mebibyte = 1024 * 1024;

/// `text` in `encoding` (glibc's iconv), repeated to a MiB.
QByteArray mebibyteOf(const QString& text, const char* encoding) {
    const QByteArray once = test::iconvEncoded(text, encoding).value();
    QByteArray bytes;
    while (bytes.size() < mebibyte)
        bytes += once;
    return bytes.left(mebibyte);
}

void decodeMebibyte(benchmark::State& state, const QString& text, const char* encoding) {
    const QByteArray bytes = mebibyteOf(text, encoding);
    QByteArray readAs;
    for (auto _ : state) {
        DecodedText decoded = TextDecoding::decode(bytes, false);
        readAs = decoded.encoding;
        benchmark::DoNotOptimize(decoded.text.data());
    }
    // The yardstick: iconv alone, a few rounds.
    QElapsedTimer clock;
    clock.start();
    constexpr int rounds = 10;
    for (int i = 0; i < rounds; ++i)
        benchmark::DoNotOptimize(TextDecoding::convert(bytes, encoding, false));
    state.counters["iconv_alone_ms"] = double(clock.nsecsElapsed()) / rounds / 1e6;
    state.SetLabel(readAs.toStdString());
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

const QString french = QString::fromUtf8(
    "Le café est ouvert. Un déjà-vu « naïf » pour l’équipe ; à demain, à l’hôtel près de la "
    "gare.\nLes élèves ont préparé une fête à l’école, et la pâtisserie était délicieuse.\n");
const QString japanese = QString::fromUtf8("日本語のテキストです。今日はいい天気ですね。\n"
                                           "東京都に住んでいます。明日は雨が降るでしょう。\n");
const QString latin1 = QString::fromUtf8("Grüße, naïve café, résumé\n");
const QString korean =
    QString::fromUtf8("오늘 점심은 똠양꿍과 쌀국수를 먹었습니다. 국물이 정말 맛있었어요.\n"
                      "똠방각하께서 뷁 소리를 내며 웃으셨다는 이야기를 들었습니다.\n");

} // namespace

BENCHMARK_CAPTURE(decodeMebibyte, Windows1252French, french, "WINDOWS-1252")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeMebibyte, ShiftJis, japanese, "CP932")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeMebibyte, Utf8, japanese, "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeMebibyte, ShortLatin1Repeated, latin1, "ISO-8859-1")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeMebibyte, Cp949Extended, korean, "CP949")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeMebibyte, Iso2022Jp, japanese, "ISO-2022-JP")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
