// Why the last salvage run failed or ended early. ExtractPackage's bool stays the one verdict a
// caller needs; this says the cause, for a message or a log line.
#pragma once

enum class SalvageFailure {
    None,           // the run went through to its end
    Stopped,        // the running flag was cleared (the run still returns true)
    OpenFailed,     // the package could not be opened, or is no regular file
    ReadFailed,     // reading the package failed
    WriteFailed,    // an output file could not be written (disk full, I/O error, file size limit)
    OutputLimit,    // an entry would have passed the run's bound on what it may write: that
                    // entry is cut, what was written whole is kept (the run returns true)
    OutOfMemory,    // a buffer the run needs could not be allocated
    NoDestination,  // the destination folder does not exist or cannot be opened
    WorkFolderFull, // the destination's file system had no more room: the entry that did not
                    // fit is cut, what was written whole is kept (the run returns true)
};
