// The two ways of recovering a document that the user chooses between on the recovery-mode
// page. The values are those the application state stores for them.
#pragma once

enum class RecoveryMode {
    Standard = 1,   // "Standard Mode": the text, with its preview page, and the pictures
    Advanced = 2,   // "Advanced Mode": the salvaged package and its pictures, without a preview
};
