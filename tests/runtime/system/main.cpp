#include <cstring>

#include <gtest/gtest.h>

int system_child_language();

int main(int argc, char** argv) {
    // "--child-language" prints the language parameter instead of running the tests.
    if (argc >= 2 && !strcmp(argv[1], "--child-language")) return system_child_language();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
