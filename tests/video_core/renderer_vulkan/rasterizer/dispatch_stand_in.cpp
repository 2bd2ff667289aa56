// The rasterizer's dispatch, DMA, submission and label entry points as the
// draw tests need them until their own file is built: draws call the compute
// recognisers, which decline a graphics pipeline, and nothing else here is
// reached by these tests.

#include "common/assert.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"

namespace Vulkan {

void Rasterizer::DispatchDirect() {
    UNREACHABLE_MSG("no dispatch in the draw tests");
}
void Rasterizer::DispatchIndirect(u64, u32, u32) {
    UNREACHABLE_MSG("no dispatch in the draw tests");
}
bool Rasterizer::IsComputeImageCopy(const Pipeline* pipeline) {
    ASSERT(!pipeline->IsCompute());
    return false;
}
bool Rasterizer::IsComputeImageClear(const Pipeline* pipeline) {
    ASSERT(!pipeline->IsCompute());
    return false;
}
bool Rasterizer::IsComputeMetaClear(const Pipeline* pipeline) {
    ASSERT(!pipeline->IsCompute());
    return false;
}
void Rasterizer::EliminateFastClear() {
    UNREACHABLE_MSG("no fast-clear elimination in the draw tests");
}
void Rasterizer::CopyBuffer(u64, u64, u32, bool, bool) {
    UNREACHABLE_MSG("no DMA in the draw tests");
}
void Rasterizer::FillBuffer(u64, u32, u32, bool) {
    UNREACHABLE_MSG("no DMA in the draw tests");
}
u32 Rasterizer::ReadDataFromGds(u32) {
    UNREACHABLE_MSG("no DMA in the draw tests");
}
void Rasterizer::Flush() {
    scheduler.Flush();
}
void Rasterizer::Finish() {
    scheduler.Finish();
}
void Rasterizer::OnSubmit() {
    texture_cache.ProcessDownloadImages();
}
void Rasterizer::ProcessDownloadImages() {
    texture_cache.ProcessDownloadImages();
}
void Rasterizer::ScopeMarkerBegin(std::string_view, bool) {}
void Rasterizer::ScopeMarkerEnd(bool) {}
void Rasterizer::ScopedMarkerInsert(std::string_view, bool) {}
void Rasterizer::ScopedMarkerInsertColor(std::string_view, u32, bool) {}

} // namespace Vulkan
