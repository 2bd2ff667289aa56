#include <cstring>

#include <gtest/gtest.h>

// The child modes of matching_lan_test.cpp; each returns the exit code.
int matching_child_host(char** argv);
int matching_child_search(char** argv);

int main(int argc, char** argv) {
    // "--child-host PORT PEER_PORT DIR" and "--child-search PORT PEER_PORT DIR"
    // run one matching instance online instead of the tests.
    if (argc >= 5 && !std::strcmp(argv[1], "--child-host")) return matching_child_host(argv);
    if (argc >= 5 && !std::strcmp(argv[1], "--child-search")) return matching_child_search(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
