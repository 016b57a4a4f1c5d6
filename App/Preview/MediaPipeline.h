#pragma once

#include <QtGlobal>

#include <functional>

namespace tw::MediaPipeline {

/// The GStreamer pipeline Qt's back end builds behind one QMediaPlayer, reached for what Qt 6.4
/// does not do right with streamed files:
///
/// - Qt seeks with an end time, the length the pipeline tells at that moment. Streamed Ogg
///   (Vorbis, Theora) tells an estimate (or nothing) until its end, so a seek stops playback at
///   the estimate or, with nothing known, is refused by GStreamer ("start <= stop"). seek()
///   seeks with no end time.
/// - Qt clocks the pipeline by the system clock. An audio output that plays through a sound
///   server (PulseAudio's sink) then follows that clock by correcting its own, and after a
///   flushing seek its correction goes wrong: playback stalls (no position moves, no end
///   comes) or leaps ahead. clockByOutput() lets the pipeline pick its clock again.
/// - Taking a player down, its pipeline is stopped and waited for before its source goes away.
///
/// The pipeline is found while the player is made: GStreamer announces every element added to
/// a bin; the one pipeline that gains elements on this thread while `makePlayer` runs is the
/// player's. Everything here runs on the thread that owns the player.

/// Runs `makePlayer` (which makes one QMediaPlayer) and returns its pipeline (a GstPipeline*),
/// or null when none was seen (GStreamer not loaded, or another back end).
void* capture(const std::function<void()>& makePlayer);

/// Lets `pipeline` choose its clock as GStreamer's players do: the audio output's own where it
/// gives one (a sound server's sink), else the system clock.
void clockByOutput(void* pipeline);

/// Seeks `pipeline` to `milliseconds`, flushing, to the exact place, with no end time (the
/// stream plays on to its real end), and waits (3 s at most) until it has settled there.
/// False when the pipeline refuses (it cannot seek).
bool seek(void* pipeline, qint64 milliseconds);

/// Waits (3 s at most) until a change of `pipeline`'s state that is under way, such as a seek
/// asked through Qt, has settled: its new data has come and its streams are linked again.
void waitSettled(void* pipeline);

/// Sets `pipeline` to GStreamer's NULL state and waits until it is there (its streaming
/// threads and its source's reads are ended then). False when it failed to get there.
bool stop(void* pipeline);

} // namespace tw::MediaPipeline
