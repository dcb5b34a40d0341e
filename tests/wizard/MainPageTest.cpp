#include "tests/wizard/WizardTestSupport.h"
