#include <cstring>

#include <gtest/gtest.h>

// The child mode of directory_test.cpp; returns the exit code.
int rooms_child_directory(int argc, char** argv);

int main(int argc, char** argv) {
    // "--child-directory PORT PEER_PORT" runs a room directory instead of the tests.
    if (argc >= 4 && !strcmp(argv[1], "--child-directory")) return rooms_child_directory(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
