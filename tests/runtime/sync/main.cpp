#include <cstring>

#include <gtest/gtest.h>

#include "child_process.h"

int main(int argc, char** argv) {
    // "--child MODE LOG ..." runs one of the exit scenarios instead of the tests.
    if (argc >= 4 && !strcmp(argv[1], "--child")) return run_child_mode(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
