#pragma once

// Import audit table: how far each host implementation goes, by symbol name.
// Read by the first-call log and the audit dump.

// Status text of a host implementation; *note receives the row's note ("" when none).
// origin "gpu" classifies a GPU-library export; a name without a row is "unclassified".
const char* rt_audit_status(const char* nid_lib, const char* name, const char* origin,
                            const char** note);
