// main() for the test programs that run the content engine: sets up the process as the
// programs do, then runs the tests. Link this instead of gtest_main.
#include <gtest/gtest.h>

#include "core/ProcessAllocator.h"

int main(int argc, char** argv)
{
    SetUpProcessAllocator();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
