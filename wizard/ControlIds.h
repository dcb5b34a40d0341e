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

    ID_MENU_HELP = 32771,
    ID_MENU_ABOUT = 32773,
};
