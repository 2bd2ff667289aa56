#pragma once

#include <string>

// Writes a small boot file and its import-names.tsv into `dir` and returns the
// boot file's path. The image is 0x8000 bytes: module 0 ("libc.prx") at 0 with
// 0x4000 bytes, module 1 at 0x4000 with 0x2000 bytes, the rest outside both.
// Imports i = 0..9 are "NIDi#<library i>": 0-4 "libSceFoo", 5 "libSceNpManager",
// 6 "libSceNet", 7 "libSceFoo", 8 "libSceSsl", 9 "libSceNpFoo"; the name list gives
// import i the symbol "sym_i" for every i except 2. A relocation per import
// fills the slot at 0x6000 + 8 i; import 7 is a data import. The one segment is
// readable, writable and executable: both initialisers return 0 and the entry, at
// 0x7000, jumps to the exit function it is handed.
std::string write_boot_fixture(const std::string& dir);
