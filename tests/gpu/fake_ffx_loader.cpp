// A stand-in FidelityFX loader for the probe: it answers the version list of
// the upscaler with one provider, has no frame-generation provider, and
// gives a ratio for three of the four quality modes. Built twice: with both
// exports, and without ffxCreateContext.

#include "gpu/ogpu_fsr.h"

using namespace Ogpu::Ffx;

extern "C" __declspec(dllexport) uint32_t ffxQuery(void*, Header* desc) {
    if (desc->type == kQueryGetVersions) {
        auto* query = reinterpret_cast<QueryGetVersions*>(desc);
        const bool upscaler = query->create_desc_type == kCreateUpscale;
        if (!query->version_ids) {
            *query->output_count = upscaler ? 1 : 0;
            return 0;
        }
        query->version_ids[0] = 0x30001;
        query->version_names[0] = "FakeFSR 3.1";
        return 0;
    }
    if (desc->type == kQueryUpscaleRatio) {
        auto* query = reinterpret_cast<QueryUpscaleRatio*>(desc);
        // The chained device descriptor must be there.
        if (!query->header.next || query->header.next->type != kCreateBackendVk) {
            return 5;
        }
        static const float ratios[4] = {1.5f, 1.7f, 0.0f, 3.0f};
        if (ratios[query->quality_mode] == 0.0f) {
            return 2;
        }
        *query->out_ratio = ratios[query->quality_mode];
        return 0;
    }
    return 1;
}

#ifdef FAKE_FFX_FULL
extern "C" __declspec(dllexport) uint32_t ffxCreateContext(void*, Header*, void*) {
    return 1;
}
#endif
