// The bundled C library of the synthetic game: an exported function, an empty
// _init_env (a lone RET) and an initialiser.
int lc_counter = 5;

int lc_add(int a, int b) { return a + b + lc_counter; }

void _init_env(void) {}

// An initialiser reports success with 0.
int module_init(void) {
    lc_counter = 7;
    return 0;
}
