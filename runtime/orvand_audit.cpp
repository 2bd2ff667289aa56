#include "runtime/orvand_audit.h"

#include <cstring>

namespace {

struct AuditRow {
    const char* name;    // symbol name
    const char* status;  // "verified", "partial" or "diagnostic-stub"
    const char* note;
};

// One row per host implementation that exists, in source order; each area adds
// its rows with its host table. Ends with an empty row.
const AuditRow kAuditRows[] = {
    {nullptr, nullptr, nullptr},
};

constexpr char kGpuNote[] =
    "export of the GPU library, classified offline; its stubbed functions log when called";
constexpr char kNoRowNote[] = "no audit row: add one to runtime/orvand_audit";

}  // namespace

const char* rt_audit_status(const char* nid_lib, const char* name, const char* origin,
                            const char** note) {
    (void)nid_lib;  // rows are kept by symbol name
    if (origin && std::strcmp(origin, "gpu") == 0) {
        *note = kGpuNote;
        return "gpu-library";
    }
    if (name && name[0]) {
        for (const AuditRow* row = kAuditRows; row->name; ++row) {
            if (std::strcmp(row->name, name) == 0) {
                *note = row->note ? row->note : "";
                return row->status;
            }
        }
    }
    *note = kNoRowNote;
    return "unclassified";
}
