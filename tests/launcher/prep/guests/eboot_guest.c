// The executable of the synthetic game: imports a function of the bundled
// libc, a data object of the bundled libSceFios2 and one system function that
// no bundled module provides; loads the thread pointer through fs.
extern int lc_add(int, int);
extern int fios_value;
extern void sceKernelUsleep(unsigned);

int* fios_value_ptr = &fios_value;
int (*lc_add_ptr)(int, int) = lc_add;
static int local_data = 3;
int* local_data_ptr = &local_data;

long _start(void) {
    long tp;
    // Pinned to rax so the test knows the exact bytes: 64 48 8B 04 25 00000000.
    __asm__ volatile("movq %%fs:0, %%rax\n\tmovq %%rax, %0" : "=r"(tp) : : "rax");
    sceKernelUsleep(1);
    return lc_add(1, 2) + fios_value + tp + *local_data_ptr;
}

struct ProcParam {
    unsigned long size;
    unsigned magic;
} sceProcParam = {sizeof(struct ProcParam), 0x4942524f};
