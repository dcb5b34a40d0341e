#include "core/RunState.h"

AppState& TheAppState()
{
    static AppState state;
    return state;
}
