#include <cstring>

#include <gtest/gtest.h>

// The child modes of directory_test.cpp; each returns the exit code.
int rooms_child_directory(int argc, char** argv);
int rooms_child_nonce(char** argv);

int main(int argc, char** argv) {
    // "--child-directory PORT PEER_PORT" runs a room directory instead of the tests.
    if (argc >= 4 && !strcmp(argv[1], "--child-directory")) return rooms_child_directory(argc, argv);
    // "--child-nonce AT_MS" prints the instance id made at that moment.
    if (argc >= 3 && !strcmp(argv[1], "--child-nonce")) return rooms_child_nonce(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
