#pragma once

// GoogleTest printers for the state of an upload job: a failed state prints with its error, so
// a test that expects one end state and meets another says why the job ended as it did.
// Compare whole states (`EXPECT_EQ(job.state, UploadJob::State::completed())`) to get them.
#include "StorageCore/Transfers/UploadJob.h"

#include <ostream>

namespace tw {

inline const char* uploadStateKindName(UploadJob::State::Kind kind) {
    switch (kind) {
    case UploadJob::State::Kind::queued:
        return "queued";
    case UploadJob::State::Kind::uploading:
        return "uploading";
    case UploadJob::State::Kind::completed:
        return "completed";
    case UploadJob::State::Kind::cancelled:
        return "cancelled";
    case UploadJob::State::Kind::failed:
        return "failed";
    }
    return "?";
}

inline void PrintTo(UploadJob::State::Kind kind, std::ostream* os) {
    *os << uploadStateKindName(kind);
}

inline void PrintTo(const UploadJob::State& state, std::ostream* os) {
    *os << uploadStateKindName(state.kind);
    if (state.error)
        *os << " (" << state.error->caseName().toStdString() << ": \""
            << state.error->presentation().title.toStdString() << "\")";
}

} // namespace tw
