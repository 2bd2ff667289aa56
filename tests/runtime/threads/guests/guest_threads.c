// Test executable for the guest entry and the thread functions. One source,
// several programs: each is linked with its own entry (-e).

typedef struct GuestThread* ScePthread;
typedef struct GuestAttr* ScePthreadAttr;

extern int scePthreadCreate(ScePthread* thread, const ScePthreadAttr* attr, void* (*entry)(void*),
                            void* arg, const char* name);
extern int scePthreadJoin(ScePthread thread, void** value);
extern void scePthreadExit(void* value) __attribute__((noreturn));
extern ScePthread scePthreadSelf(void);
extern int scePthreadEqual(ScePthread a, ScePthread b);
extern int sched_yield(void);
// Nothing provides these: a call ends the run with code 3 and logs the first
// argument, which tells the test what went wrong; a read faults.
extern void test_failed(long detail) __attribute__((noreturn));
extern int test_missing_data;

struct EntryParams {
    unsigned long argc;
    const char* argv[2];
};

typedef void (*ExitFn)(void);

static ExitFn g_exit;
static volatile int g_counter;
static volatile int g_continued;
static volatile int g_main_leaving;

static int same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static void start(struct EntryParams* params, ExitFn exit_fn) {
    g_exit = exit_fn;
    if (params->argc != 1 || !same_text(params->argv[0], "/app0/eboot.bin") || params->argv[1])
        test_failed(0x100);
}

void entry_exit(struct EntryParams* params, ExitFn exit_fn) {
    start(params, exit_fn);
    exit_fn();
}

void entry_return(struct EntryParams* params, ExitFn exit_fn) {
    start(params, exit_fn);
}

void entry_data(struct EntryParams* params, ExitFn exit_fn) {
    start(params, exit_fn);
    g_counter = test_missing_data;
    exit_fn();
}

// Four workers add their share to one counter; each returns its number.
static ScePthread g_seen_self[4];

static void* worker(void* arg) {
    long n = (long)arg;
    g_seen_self[n] = scePthreadSelf();
    for (long i = 0; i < 1000 * (n + 1); ++i) {
        __atomic_fetch_add(&g_counter, 1, __ATOMIC_SEQ_CST);
        if ((i & 63) == 0) sched_yield();
    }
    return (void*)(n + 100);
}

static void* quiet(void* arg) {
    return arg;
}

void entry_threads(struct EntryParams* params, ExitFn exit_fn) {
    static const char* const names[4] = {"worker0", "worker1", "worker2", "worker3"};
    start(params, exit_fn);
    ScePthread t[4];
    for (long n = 0; n < 4; ++n)
        if (scePthreadCreate(&t[n], 0, worker, (void*)n, names[n]) != 0) test_failed(0x200 + n);
    for (long n = 0; n < 4; ++n) {
        void* value = 0;
        if (scePthreadJoin(t[n], &value) != 0) test_failed(0x300 + n);
        if ((long)value != n + 100) test_failed(0x400 + n);
        if (!scePthreadEqual(t[n], g_seen_self[n])) test_failed(0x500 + n);
    }
    if (g_counter != 10000) test_failed(0x10000 + g_counter);
    // The name rules: none given, and one longer than 31 characters.
    ScePthread u, l;
    scePthreadCreate(&u, 0, quiet, 0, 0);
    scePthreadCreate(&l, 0, quiet, 0, "abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    scePthreadJoin(u, 0);
    scePthreadJoin(l, 0);
    exit_fn();
}

// scePthreadExit a few guest frames down: nothing after it may run.
__attribute__((noinline)) static long nested(long depth) {
    if (depth == 0) scePthreadExit((void*)0x1234);
    long r = nested(depth - 1);
    g_continued = 1;
    return r + 1;
}

static void* exiting_worker(void* arg) {
    nested((long)arg);
    g_continued = 2;
    return 0;
}

void entry_nested_exit(struct EntryParams* params, ExitFn exit_fn) {
    start(params, exit_fn);
    ScePthread t;
    if (scePthreadCreate(&t, 0, exiting_worker, (void*)5, "exiting") != 0) test_failed(1);
    void* value = 0;
    if (scePthreadJoin(t, &value) != 0) test_failed(2);
    if ((long)value != 0x1234) test_failed(0x1000 + (long)value);
    if (g_continued) test_failed(0x2000 + g_continued);
    // The same from the guest main thread's own frames is the next program.
    exit_fn();
}

// The guest main thread ends itself; a worker ends the run afterwards.
static void* survivor(void* arg) {
    (void)arg;
    while (!g_main_leaving) sched_yield();
    // Give the main thread time to be gone (and the start-up to notice).
    for (int i = 0; i < 200000; ++i) sched_yield();
    g_exit();
    return 0;
}

void entry_main_exit(struct EntryParams* params, ExitFn exit_fn) {
    start(params, exit_fn);
    ScePthread t;
    if (scePthreadCreate(&t, 0, survivor, 0, "survivor") != 0) test_failed(1);
    g_main_leaving = 1;
    nested(3);
}

// Stack use far below the first touched page, as code without stack probes does.
__attribute__((noinline)) static int deep(void) {
    volatile char big[0xC0000];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    return big[0] + big[sizeof big - 1];
}

static void* deep_worker(void* arg) {
    return (void*)(long)(deep() + (long)arg);
}

__attribute__((noinline)) static int deeper(void) {
    volatile char big[0x600000];
    big[0] = 1;
    return big[0];
}

void entry_deep_stack(struct EntryParams* params, ExitFn exit_fn) {
    start(params, exit_fn);
    if (deeper() != 1) test_failed(1);
    ScePthread t;
    if (scePthreadCreate(&t, 0, deep_worker, (void*)10, "deep") != 0) test_failed(2);
    void* value = 0;
    scePthreadJoin(t, &value);
    if ((long)value != 13) test_failed(0x100 + (long)value);
    exit_fn();
}
