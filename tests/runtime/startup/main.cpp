#include <cstring>

#include <gtest/gtest.h>

// The child modes of this program (child.cpp); returns the exit code.
int run_child_mode(int argc, char** argv);

int main(int argc, char** argv) {
    // "--child MODE ..." runs one of the fault and exit scenarios instead of the tests.
    if (argc >= 3 && !strcmp(argv[1], "--child")) return run_child_mode(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
