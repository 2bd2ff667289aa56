#include <cstring>

#include <gtest/gtest.h>

int fs_child_main(int argc, char** argv);

int main(int argc, char** argv) {
    // "--child MODE USER-ROOT" is the second run of the interrupted-save test.
    if (argc >= 3 && !strcmp(argv[1], "--child")) return fs_child_main(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
