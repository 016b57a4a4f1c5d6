// ZIP reader speed and memory against Info-ZIP's unzip and an independent zlib inflate:
//   - listing an archive of 100,000 members (made with Python's zipfile) vs `unzip -Z1`:
//     time_of_unzip = our time ÷ unzip's, per sample pair (goal: at most 0.4; cpu_of_unzip
//     the same in CPU time), and
//     bytes_per_member = our peak resident set above the same tool's on a one-member
//     archive, per member (goal: at most 120); both peaks beside it;
//   - extracting a 200 MB deflated member (made with zip) to /dev/null, ours (tw-zip-tool:
//     the reader over pread, in the reads a local source asks for) vs tw-raw-inflate, a
//     small program of zlib alone with its own header parse, reads, buffers and CRC-32 check
//     (none of our code): of_raw_inflate = its wall time ÷ ours, per sample pair (goal: at
//     least 0.95), of_raw_inflate_cpu the same in CPU time (user + system: what a busy
//     machine adds to the wall times is not in it); and vs `unzip -p`.
// Like with like: every side runs as a whole process started the same way, output to
// /dev/null, alternating order, TW_BENCH_SAMPLES samples each (default 5). Reported: medians
// with _min/_max, and vs_unzip, the median of the per-sample ratios unzip time / ours (above
// 1: we are faster), with its spread. The reader's own time inside this process is reported
// as inprocess_ms.
// Sizes: TW_BENCH_ZIP_MEMBERS (default 100000), TW_BENCH_ZIP_MB (default 200).
#include "StorageCore/Preview/ZipArchive.h"
#include "bench/Measure.h"
#include "bench/Preview/PreadRead.h"
#include "bench/QtBenchmarkMain.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>

using namespace tw;
using tw::bench::preadFunction;

namespace {

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

/// Ranged reads of a local file with pread, as a back end's read would deliver them.
class LocalFile {
public:
    explicit LocalFile(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY)) {}
    ~LocalFile() { ::close(fd_); }
    qint64 size() const { return ::lseek(fd_, 0, SEEK_END); }
    ZipReadFunction read() const { return preadFunction(fd_); }

private:
    int fd_;
};

double secondsOf(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Runs ours and another program alternately, sample by sample; false when either failed.
/// Each side's peak resident set and CPU time go into their samples when asked for.
bool compare(benchmark::State& state, const QString& other, const QStringList& oursArguments,
             const QStringList& otherArguments, bench::Comparison& comparison,
             bench::Samples* oursPeak = nullptr, bench::Samples* otherPeak = nullptr,
             bench::Comparison* cpu = nullptr) {
    const QString tool = bench::ownFolder() + QStringLiteral("/tw-zip-tool");
    const int samples = bench::sampleCount();
    for (int i = 0; i < samples; ++i) {
        bench::ProcessRun ours, theirs;
        if (i % 2 == 0) {
            ours = bench::runProcess(tool, oursArguments);
            theirs = bench::runProcess(other, otherArguments);
        } else {
            theirs = bench::runProcess(other, otherArguments);
            ours = bench::runProcess(tool, oursArguments);
        }
        if (!ours.ok || !theirs.ok) {
            state.SkipWithError(ours.ok ? "the tool compared with failed" : "tw-zip-tool failed");
            return false;
        }
        comparison.add(ours.seconds, theirs.seconds);
        if (oursPeak)
            oursPeak->add(ours.peakRssMiB);
        if (otherPeak)
            otherPeak->add(theirs.peakRssMiB);
        if (cpu)
            cpu->add(ours.cpuSeconds, theirs.cpuSeconds);
    }
    return true;
}

bool compare(benchmark::State& state, const QStringList& oursArguments,
             const QStringList& unzipArguments, bench::Comparison& comparison,
             bench::Samples* oursPeak = nullptr, bench::Samples* unzipPeak = nullptr) {
    return compare(state, QStringLiteral("unzip"), oursArguments, unzipArguments, comparison,
                   oursPeak, unzipPeak);
}

/// An archive of one small member: the tool's own baseline.
const QString& oneMemberArchive() {
    static const QString path = [] {
        const QString file = workDir().filePath("one.zip");
        const QString script =
            QStringLiteral("import zipfile,sys\n"
                           "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                           "  z.writestr('folder000/file-000000.txt', 'member 0\\n')\n");
        if (QProcess::execute("python3", {"-c", script, file}) != 0)
            qFatal("python3 failed");
        return file;
    }();
    return path;
}

/// Our time ÷ the tool's, one ratio per sample pair.
bench::Samples shareOf(const bench::Comparison& comparison) {
    bench::Samples share;
    for (double ratio : comparison.ratio.values())
        share.add(1.0 / ratio);
    return share;
}

const QString& manyMembersArchive() {
    static const QString path = [] {
        const QString file = workDir().filePath("many.zip");
        const int members = envInt("TW_BENCH_ZIP_MEMBERS", 100000);
        // Above 65535 members zipfile writes ZIP64 end records, which the reader does not
        // read; the tail is rewritten as older tools write it: one classic end record whose
        // member count wraps at 65536 (the reader walks the directory by its size).
        const QString script = QStringLiteral(
            "import zipfile,sys,struct\n"
            "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
            "  for i in range(int(sys.argv[2])):\n"
            "    z.writestr(f'folder{i//1000:03d}/file-{i:06d}.txt', f'member {i}\\n')\n"
            "d=open(sys.argv[1],'rb').read()\n"
            "e=d.rfind(b'PK\\x05\\x06')\n"
            "n=int(sys.argv[2])\n"
            "size,off=struct.unpack('<II',d[e+12:e+20])\n"
            "start=e\n"
            "if d[e-20:e-16]==b'PK\\x06\\x07': start=struct.unpack('<Q',d[e-12:e-4])[0]\n"
            "end=struct.pack('<4s4H2LH',b'PK\\x05\\x06',0,0,n%65536,n%65536,size,off,0)\n"
            "open(sys.argv[1],'wb').write(d[:start]+end)\n");
        if (QProcess::execute("python3", {"-c", script, file, QString::number(members)}) != 0)
            qFatal("python3 failed");
        return file;
    }();
    return path;
}

const QString& bigMemberArchive() {
    static const QString path = [] {
        const qint64 bytes = qint64(envInt("TW_BENCH_ZIP_MB", 200)) * 1000 * 1000;
        // Text-like data: words from a small vocabulary, compressible about 3:1.
        const QString source = workDir().filePath("big.txt");
        {
            QFile out(source);
            out.open(QIODevice::WriteOnly);
            std::mt19937 random(42);
            const char* words[] = {"preview ", "archive ",  "member ", "deflate ", "storage ",
                                   "cloud ",   "kelvanor ", "range ",  "read ",    "\n"};
            QByteArray block;
            while (out.size() < bytes) {
                block.clear();
                for (int i = 0; i < 100000; ++i)
                    block.append(words[random() % 10]);
                out.write(block.left(bytes - out.size()));
            }
        }
        const QString file = workDir().filePath("big.zip");
        QProcess zip;
        zip.setWorkingDirectory(workDir().path());
        zip.start("zip", {"-q", "-X", "big.zip", "big.txt"});
        if (!zip.waitForFinished(-1) || zip.exitCode() != 0)
            qFatal("zip failed");
        QFile::remove(source);
        return file;
    }();
    return path;
}

/// Counts and discards what it is given.
class NullDevice : public QIODevice {
public:
    NullDevice() { open(QIODevice::WriteOnly); }
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override { return length; }
};

void BM_ListManyMembers(benchmark::State& state) {
    const QString path = manyMembersArchive();
    LocalFile file(path);
    qsizetype count = 0;
    bench::Samples inProcess;
    bench::Comparison comparison;
    for (auto _ : state) {
        const double seconds =
            secondsOf([&] { count = ZipArchiveReader::entries(file.size(), file.read()).size(); });
        benchmark::DoNotOptimize(count);
        inProcess.add(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    bench::Samples oursPeak, unzipPeak, baselinePeak, baselineUnzip;
    bench::Comparison cpu;
    if (!compare(state, QStringLiteral("unzip"), {"list", path}, {"-Z1", path}, comparison,
                 &oursPeak, &unzipPeak, &cpu))
        return;
    bench::Comparison baseline;
    if (!compare(state, {"list", oneMemberArchive()}, {"-Z1", oneMemberArchive()}, baseline,
                 &baselinePeak, &baselineUnzip))
        return;
    // Above the tool's own baseline, per member; the spread from our peaks' spread.
    bench::Samples perMember;
    for (double peak : oursPeak.values())
        perMember.add((peak - baselinePeak.median()) * 1024 * 1024 / double(count));
    state.counters["members"] = double(count);
    inProcess.report(state, "inprocess_ms");
    comparison.report(state, "unzip");
    shareOf(comparison).report(state, "time_of_unzip");
    state.counters["time_of_unzip_goal"] = 0.4;
    cpu.ours.report(state, "ours_cpu_ms");
    cpu.theirs.report(state, "unzip_cpu_ms");
    shareOf(cpu).report(state, "cpu_of_unzip");
    oursPeak.report(state, "ours_peak_rss_MiB");
    unzipPeak.report(state, "unzip_peak_rss_MiB");
    baselinePeak.report(state, "baseline_peak_rss_MiB");
    perMember.report(state, "bytes_per_member");
    state.counters["bytes_per_member_goal"] = 120;
}
BENCHMARK(BM_ListManyMembers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExtractBigMember(benchmark::State& state) {
    const QString path = bigMemberArchive();
    LocalFile file(path);
    const ZipEntry entry = ZipArchiveReader::entries(file.size(), file.read()).at(0);
    bench::Samples inProcess;
    for (auto _ : state) {
        NullDevice sink;
        const double seconds =
            secondsOf([&] { ZipArchiveReader::extractTo(entry, file.read(), sink); });
        inProcess.add(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    // The yardstick is told where the member is and its CRC-32; it reads the rest itself.
    const QStringList rawArguments = {path, QString::number(entry.localHeaderOffset),
                                      QString::number(entry.compressedSize),
                                      QString::number(entry.crc32)};
    bench::Comparison raw, rawCpu;
    if (!compare(state, bench::ownFolder() + QStringLiteral("/tw-raw-inflate"),
                 {"extract", path, entry.path}, rawArguments, raw, nullptr, nullptr, &rawCpu))
        return;
    bench::Comparison comparison;
    if (!compare(state, {"extract", path, entry.path}, {"-p", path, entry.path}, comparison))
        return;
    const double megabytes = double(entry.uncompressedSize) / 1e6;
    state.counters["MB_per_s"] = megabytes / (raw.ours.median() / 1000);
    state.counters["raw_inflate_MB_per_s"] = megabytes / (raw.theirs.median() / 1000);
    state.counters["unzip_MB_per_s"] = megabytes / (comparison.theirs.median() / 1000);
    inProcess.report(state, "inprocess_ms");
    raw.ours.report(state, "ours_ms");
    raw.theirs.report(state, "raw_inflate_ms");
    raw.ratio.report(state, "of_raw_inflate");
    state.counters["of_raw_inflate_goal"] = 0.95;
    rawCpu.ours.report(state, "ours_cpu_ms");
    rawCpu.theirs.report(state, "raw_inflate_cpu_ms");
    rawCpu.ratio.report(state, "of_raw_inflate_cpu");
    comparison.theirs.report(state, "unzip_ms");
    comparison.ratio.report(state, "vs_unzip");
}
BENCHMARK(BM_ExtractBigMember)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

TW_QT_BENCHMARK_MAIN()
