/*
 * Hands control to rt_main, whose result becomes the exit code.
 */
#include "runtime/orvand_rt.h"

int main(int argc, char** argv) {
    return rt_main(argc, argv);
}
