/*
 * Sets up per-region page state on first touch, drawing managers from blocks so that pointers to
 * them stay valid.
 */
#include "video_core/buffer_cache/region_manager.h"

namespace VideoCore {

namespace {
constexpr std::size_t BlockManagers = 32;
} // namespace

void RegionManager::Reset(PageManager* page_manager_, u64 base_) {
    page_manager = page_manager_;
    base = base_;
    // Both watch states match what `cpu` and `~gpu` ask for, so a sync right after Reset changes
    // nothing.
    cpu.Fill(true);
    gpu.Fill(false);
    write_watch_state.Fill(true);
    read_watch_state.Fill(true);
}

RegionTable::RegionTable(PageManager& page_manager_)
    : page_manager{page_manager_}, regions{std::make_unique<RegionManager*[]>(RegionCount)} {}

RegionManager* RegionTable::GetOrCreate(u64 region_index) {
    RegionManager*& slot = regions[region_index];
    if (slot != nullptr) {
        return slot;
    }
    if (free_list.empty()) {
        blocks.push_back(std::make_unique<RegionManager[]>(BlockManagers));
        RegionManager* block = blocks.back().get();
        // Pushed in reverse, so pop_back hands them out in ascending address order.
        for (std::size_t i = BlockManagers; i-- > 0;) {
            free_list.push_back(&block[i]);
        }
    }
    RegionManager* manager = free_list.back();
    free_list.pop_back();
    manager->Reset(&page_manager, region_index << RegionManager::RegionBits);
    slot = manager;
    return manager;
}

} // namespace VideoCore
