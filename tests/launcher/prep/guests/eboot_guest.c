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

// The runtime enters with the process parameters and the exit function; the
// exit function is called only when every import and relocation came out right
// (lc_add adds libc's lc_counter, which its initialiser sets to 7).
void _start(void* params, void (*exit_fn)(void)) {
    (void)params;
    long tp;
    // Pinned to rax so the test knows the exact bytes: 64 48 8B 04 25 00000000.
    __asm__ volatile("movq %%fs:0, %%rax\n\tmovq %%rax, %0" : "=r"(tp) : : "rax");
    sceKernelUsleep(1);
    if (tp != 0 && lc_add_ptr(1, 2) == 10 && *fios_value_ptr == 42 && *local_data_ptr == 3) exit_fn();
}

struct ProcParam {
    unsigned long size;
    unsigned magic;
} sceProcParam = {sizeof(struct ProcParam), 0x4942524f};
