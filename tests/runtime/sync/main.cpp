#include <cstring>

#include <gtest/gtest.h>

// The child modes of this program (child.cpp); returns the exit code when the
// mode did not end the process itself.
int run_child_mode(int argc, char** argv);

int main(int argc, char** argv) {
    // "--child MODE LOG ..." runs one of the exit scenarios instead of the tests.
    if (argc >= 4 && !strcmp(argv[1], "--child")) return run_child_mode(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
