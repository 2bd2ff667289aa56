#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

// The child modes of this program (child.cpp); return the exit code.
int run_child_mode(int argc, char** argv);
int run_runtime_child(int argc, char** argv);

int main(int argc, char** argv) {
    // "--child MODE ..." runs one of the exit scenarios instead of the tests.
    if (argc >= 3 && !strcmp(argv[1], "--child")) return run_child_mode(argc, argv);
    // The runtime's own entry reads the whole command line, so the mode that
    // runs it comes from the environment.
    if (getenv("ORVAND_GPU_TEST_RUNTIME")) return run_runtime_child(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
