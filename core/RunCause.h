// Why a run, or one step of it, ended before its end. The steps keep their own 1/0 or true/false
// results; this names the cause behind a 0 or a false.
#pragma once

// OutputLimit and WorkFolderFull: the salvage cut an entry (a bound on its output, or no more room
// where it writes) and went on with what it kept.
enum class RunCause { None, Stopped, OutOfMemory, ReadError, WriteError, BadData, OutputLimit, WorkFolderFull };

// A short English name of the cause, for logs and the benchmark ("stopped", "out of memory"...).
inline const char* RunCauseName(RunCause cause)
{
    switch (cause) {
    case RunCause::None: return "none";
    case RunCause::Stopped: return "stopped";
    case RunCause::OutOfMemory: return "out of memory";
    case RunCause::ReadError: return "read error";
    case RunCause::WriteError: return "write error";
    case RunCause::BadData: return "bad data";
    case RunCause::OutputLimit: return "output limit reached";
    case RunCause::WorkFolderFull: return "work folder full";
    }
    return "unknown";
}
