// Control and command ids shared by the wizard pages.
#pragma once

enum ControlId {
    ID_CLOSE_BUTTON = 2,           // Close (the dialog's cancel id)
    ID_SAVE_BUTTON = 1000,         // Save (save page)
    ID_HELP_MENU_BUTTON = 1004,
    ID_MINIMIZE_CAPTION = 1005,
    ID_CLOSE_CAPTION = 1007,
    ID_NEXT_BUTTON = 1008,
    ID_BACK_BUTTON = 1010,
    ID_PROGRESS_BAR = 1027,
    ID_HOME_BUTTON = 1031,
    ID_STOP_BUTTON = 1033,

    // Main page
    ID_SINGLE_FILE_RADIO = 1000,
    ID_MULTIPLE_FILES_RADIO = 1001,
    ID_PATH_EDIT = 1002,
    ID_BROWSE_BUTTON = 1009,

    // Recovery-mode page
    ID_STANDARD_RADIO = 1011,
    ID_ADVANCED_RADIO = 1012,
    ID_STANDARD_INFO = 1026,
    ID_ADVANCED_INFO = 1027,

    ID_MENU_HELP = 32771,
    ID_MENU_ABOUT = 32773,
};
