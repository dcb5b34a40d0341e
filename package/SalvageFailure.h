// Why a salvage run ended without writing everything it found.
#pragma once

enum class SalvageFailure {
    None,            // the run ended normally
    Stopped,         // the running flag was cleared
    OpenFailed,      // the package could not be opened
    ReadFailed,      // reading the package failed
    WriteFailed,     // writing an output file failed
    OutputLimit,     // the output reached the bound of the run
    OutOfMemory,     // a buffer could not be allocated
    NoDestination,   // the destination folder is not there
};
