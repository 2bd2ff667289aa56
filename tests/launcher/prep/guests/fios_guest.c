// The bundled file library of the synthetic game: exports data and functions,
// has a TLS block reached through its own module number, and imports libc's
// lc_add under the libSceLibcInternal library name.
extern int lc_add(int, int);

int fios_value = 42;
static __thread int fios_tls = 9;

int fios_open(int x) { return lc_add(x, fios_tls); }

void fios_set(int v) { fios_tls = v; }

int fios_init(void) { return 0; }
