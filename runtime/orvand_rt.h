#pragma once

// Runs the runtime: options, log, loader, guest start. Returns the process exit code.
int rt_main(int argc, char** argv);
