// Test module: only an initialiser, whose result the build picks.

#ifndef INIT_RESULT
#define INIT_RESULT 0
#endif

int module_init(unsigned long a, void* b, void* c) {
    return (a == 0 && b == 0 && c == 0) ? INIT_RESULT : 99;
}
