#pragma once

// GPU host services: the runtime's side of the GPU library's seam, and the
// ornet layer (the online libraries, which this system does not contain).

// The GPU library's export for an import name "NID#library", or null while the
// GPU library has not started.
void* rt_gpu_resolve(const char* nid_lib);
// The GPU library's symbol name for an import name, or "".
const char* rt_gpu_symbol_name(const char* nid_lib);

// ornet layer: never available and never answers in this system.
int rt_ornet_available();
void* rt_ornet_resolve(const char* nid_lib);
