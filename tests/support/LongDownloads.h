// A back end whose one file is long: what a large file of unknown size does to a preview,
// without its bytes.
#pragma once

#include "StorageCore/Concurrency/Cancellation.h"
#include "StorageCore/Concurrency/Completion.h"
#include "tests/support/FakeStorageProvider.h"

#include <QFile>

#include <atomic>
#include <chrono>

namespace tw::test {

/// A back end whose download is of a file of 4 GiB, told in steps of 16 MiB (a byte written
/// for each), checking cancellation before each: what a large file of unknown size does to a
/// preview, without the bytes. The download can be held at a step until its task stops.
class LongDownloads : public FakeStorageProvider {
public:
    static constexpr qint64 step = 16LL << 20;
    static constexpr qint64 length = 4LL << 30;

    void download(const FileRef&, const QUrl& destination,
                  const ProgressCallback& progress) override {
        ++downloads;
        struct Ended {
            Completion<std::monostate>& ended;
            ~Ended() { ended.resolve({}); }
        } guard{ended};
        QFile out(destination.toLocalFile());
        if (!out.open(QIODevice::WriteOnly))
            throw StorageError(StorageError::Code::localWriteFailed);
        for (qint64 told = step; told <= length; told += step) {
            if (told > holdAfter) {
                holding.resolve({});
                // Until the task stops; a stop that never comes ends the hold after a while.
                Completion<std::monostate>().waitFor(std::chrono::seconds(30));
            }
            Cancellation::checkpoint();
            out.write("x", 1);
            furthest = told;
            if (progress)
                progress(told);
        }
    }

    std::atomic<qint64> holdAfter = length;
    std::atomic<qint64> furthest = 0;
    std::atomic<int> downloads = 0; ///< downloads begun
    Completion<std::monostate> holding;
    Completion<std::monostate> ended;
};

} // namespace tw::test
