#include <cstring>

#include <gtest/gtest.h>

#include "child_process.h"

int main(int argc, char** argv) {
    // "--child MODE ..." runs one of the fault and exit scenarios instead of the tests.
    if (argc >= 3 && !strcmp(argv[1], "--child")) return run_child_mode(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
