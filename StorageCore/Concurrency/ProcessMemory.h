#pragma once

#include <QtGlobal>

#include <chrono>

namespace tw::ProcessMemory {

/// The most malloc arenas glibc keeps (its own default is eight per core: 64 on an eight-core
/// machine, one for nearly every worker of the general pool). Every arena keeps what was freed
/// in it for its own thread's next allocation, so a worker that decoded a large image holds on
/// to that memory; with a few arenas shared by every thread the freed memory is reused by the
/// next preview whatever thread makes it. Workers allocate rarely beside the work they do
/// (decoding, parsing, copying), so a few arenas cost them no waiting worth measuring; the main
/// thread keeps the main arena to itself whenever another is free.
inline constexpr int arenaLimit = 4;

/// Blocks at least this large are mappings of their own, unmapped when freed. glibc's own
/// threshold slides up to the largest block freed so far (up to 32 MiB), after which blocks
/// of that size (a decoded photo, a rendered page) come from the arenas; the top of an arena
/// other than the main one is never given back, not even by malloc_trim, so each arena would
/// keep the largest buffer it ever held.
inline constexpr int mappedBlockThreshold = 1 << 20;

/// Sets arenaLimit and mappedBlockThreshold (each unless glibc's own variable,
/// MALLOC_ARENA_MAX or MALLOC_MMAP_THRESHOLD_, says otherwise). Called first in main(), before
/// any thread starts: arenas made until then stay.
void configureAllocator();

/// How long after the last request the freed memory is given back: a user stepping through
/// previews or closing several windows causes one trim, once the buffers freed on workers (a
/// cancelled decode ends a little later) are freed too.
inline constexpr std::chrono::milliseconds releaseDelay{1500};

/// Asks for the memory freed by a preview that closed to go back to the system: releaseDelay
/// after the last request (main thread), `malloc_trim(0)` runs on a worker, never on the main
/// thread (it walks every arena's free memory), one at a time.
void releaseFreedMemorySoon();

/// How many trims have ended since the start (a benchmark waits for the next one).
quint64 releasesDone();

} // namespace tw::ProcessMemory
