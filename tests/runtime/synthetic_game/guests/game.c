// Test game: what a title does at start-up and in its frame loop, through the
// real imports. It opens VideoOut, maps direct memory for two display buffers,
// command buffers, shader code and a result buffer, and for FRAMES frames
// clears the back buffer with a colour that changes each frame, draws one
// triangle over it and flips, waiting for each flip on an event queue. Then it
// runs one compute dispatch that writes a table, waits for its end-of-pipe
// label, prints the table and calls its exit function. Any failed call prints
// a line naming it and returns from the entry, which the runtime reports as
// fatal.

#include "tests/runtime/support/guest.h"

#include "cs_table.h"
#include "ps_colour.h"
#include "vs_clear.h"
#include "vs_triangle.h"

typedef unsigned int u32;
typedef unsigned long u64;

struct BufferAttribute {
    int pixel_format;
    int tiling_mode;
    int aspect_ratio;
    u32 width;
    u32 height;
    u32 pitch_in_pixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};

struct KernelEvent {
    u64 ident;
    short filter;
    unsigned short flags;
    u32 fflags;
    long data;
    void* udata;
};

extern int sceKernelAllocateDirectMemory(long start, long end, u64 len, u64 align, int type,
                                         long* out);
extern int sceKernelMapDirectMemory(void** addr, u64 len, int prot, int flags, long phys,
                                    u64 align);
extern long sceKernelWrite(int fd, const void* buffer, u64 count);
extern int sceKernelUsleep(u32 microseconds);
extern int sceKernelCreateEqueue(long long* eq, const char* name);
extern int sceKernelWaitEqueue(long long eq, struct KernelEvent* ev, int num, int* out,
                               u32* timeout);
extern int sceVideoOutOpen(int user, int bus, int index, const void* param);
extern void sceVideoOutSetBufferAttribute(struct BufferAttribute* attribute, u32 pixel_format,
                                          u32 tiling_mode, u32 aspect_ratio, u32 width,
                                          u32 height, u32 pitch_in_pixel);
extern int sceVideoOutRegisterBuffers(int handle, int start, void* const* addresses, int count,
                                      const struct BufferAttribute* attribute);
extern int sceVideoOutAddFlipEvent(long long eq, int handle, void* udata);
extern int sceGnmDrawInitDefaultHardwareState350(u32* cmd, u32 size);
extern int sceGnmDispatchInitDefaultHardwareState(u32* cmd, u32 size);
extern int sceGnmSetVsShader(u32* cmd, u32 size, const u32* regs, u32 modifier);
extern int sceGnmSetPsShader(u32* cmd, u32 size, const u32* regs);
extern int sceGnmSetCsShader(u32* cmd, u32 size, const u32* regs);
extern int sceGnmDrawIndexAuto(u32* cmd, u32 size, u32 index_count, u32 flags);
extern int sceGnmDispatchDirect(u32* cmd, u32 size, u32 x, u32 y, u32 z, u32 flags);
extern int sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb, const u32* dcb_bytes,
                                      u32* const* ccb, const u32* ccb_bytes);
extern int sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb, const u32* dcb_bytes,
                                             u32* const* ccb, const u32* ccb_bytes,
                                             u32 handle, u32 index, u32 mode, long arg);
extern int sceGnmSubmitDone(void);

#define WIDTH 1280u
#define HEIGHT 720u
#define FRAMES 180u
#define TABLE_GROUPS 2u
#define TABLE_SIZE (TABLE_GROUPS * 64u)

#define PIXEL_FORMAT_A8B8G8R8_SRGB 0x80002200u
#define TILING_LINEAR 1u
#define PROT_CPU_GPU_RW 0x33
#define DISPLAY_BYTES 0x400000ul // one 1280x720 RGBA buffer, rounded up
#define CMD_BYTES 0x10000ul
#define SHADER_BYTES 0x10000ul
#define RESULT_BYTES 0x10000ul
#define ARENA_BYTES (2 * DISPLAY_BYTES + 3 * CMD_BYTES + SHADER_BYTES + RESULT_BYTES)
#define LABEL_DONE 0x600DCAFEu

static void print(const char* s) {
    unsigned long n = 0;
    while (s[n]) ++n;
    sceKernelWrite(1, s, n);
}

static int fail(const char* what) {
    print("synthetic game: ");
    print(what);
    print(" failed\n");
    return 0;
}

static u32 float_bits(float f) {
    union {
        float f;
        u32 u;
    } v = {f};
    return v.u;
}

static void copy_words(u32* to, const u32* from, u64 count) {
    for (u64 i = 0; i < count; ++i) to[i] = from[i];
}

// ---- Command writing --------------------------------------------------------

struct Cmd {
    u32* start;
    u32* at;
};

static u32 type3(u32 opcode, u32 body_dwords) {
    return 0xC0000000u | ((body_dwords - 1) << 16) | (opcode << 8);
}

// `count` consecutive registers from `reg` (offset in the packet's space).
static void set_regs(struct Cmd* c, u32 opcode, u32 reg, const u32* values, u32 count) {
    *c->at++ = type3(opcode, count + 1);
    *c->at++ = reg;
    for (u32 i = 0; i < count; ++i) *c->at++ = values[i];
}

static void set_context(struct Cmd* c, u32 reg, u32 value) {
    set_regs(c, 0x69, reg, &value, 1); // SET_CONTEXT_REG, from 0xA000
}

static u32 bytes_of(const struct Cmd* c) {
    return (u32)(c->at - c->start) * 4u;
}

// The render target, scissors and viewport of a WIDTH x HEIGHT linear sRGB
// target at `target`, as context-register writes.
static void set_target(struct Cmd* c, const void* target) {
    const u64 base = (u64)target;
    const u32 colour0[13] = {
        (u32)(base >> 8),                  // CB_COLOR0_BASE
        WIDTH / 8 - 1,                     // PITCH: tile max
        WIDTH * HEIGHT / 64 - 1,           // SLICE: tile max
        0,                                 // VIEW
        (0xAu << 2) | (6u << 8),           // INFO: 8_8_8_8, sRGB, standard swap
        8,                                 // ATTRIB: tile mode index 8, linear aligned
        0, 0, 0, 0, 0, 0, 0,               // DCC, CMASK, FMASK, clear words: none
    };
    set_regs(c, 0x69, 0x318, colour0, 13);
    // The target's extent, in the NOP that follows a colour-buffer set-up.
    *c->at++ = 0xC0001000;
    *c->at++ = WIDTH | (HEIGHT << 16);
    set_context(c, 0x08E, 0xF);                          // CB_TARGET_MASK
    set_context(c, 0x202, (1u << 4) | (0xCCu << 16));    // CB_COLOR_CONTROL: normal, copy
    set_context(c, 0x1E0, 0);                            // CB_BLEND0_CONTROL: off
    set_context(c, 0x000, 0);                            // DB_RENDER_CONTROL
    set_context(c, 0x200, 0);                            // DB_DEPTH_CONTROL: off
    const u32 no_depth[2] = {0, 0};                      // DB_Z_INFO, DB_STENCIL_INFO
    set_regs(c, 0x69, 0x010, no_depth, 2);
    const u32 extent = WIDTH | (HEIGHT << 16);
    const u32 screen[2] = {0, extent};                   // PA_SC_SCREEN_SCISSOR_TL/BR
    set_regs(c, 0x69, 0x00C, screen, 2);
    const u32 window[3] = {0, 0x80000000u, extent};      // offset, WINDOW_SCISSOR_TL/BR
    set_regs(c, 0x69, 0x080, window, 3);
    const u32 generic[2] = {0x80000000u, extent};        // PA_SC_GENERIC_SCISSOR_TL/BR
    set_regs(c, 0x69, 0x090, generic, 2);
    const u32 vport_scissor[2] = {0x80000000u, extent};  // PA_SC_VPORT_SCISSOR_0_TL/BR
    set_regs(c, 0x69, 0x094, vport_scissor, 2);
    const u32 depth_range[2] = {float_bits(0.0f), float_bits(1.0f)}; // PA_SC_VPORT_ZMIN/MAX_0
    set_regs(c, 0x69, 0x0B4, depth_range, 2);
    const u32 viewport[6] = {
        float_bits(WIDTH / 2.0f),  float_bits(WIDTH / 2.0f),   // X scale, offset
        float_bits(-(HEIGHT / 2.0f)), float_bits(HEIGHT / 2.0f), // Y scale, offset: +y is up
        float_bits(0.5f), float_bits(0.5f),                     // Z scale, offset
    };
    set_regs(c, 0x69, 0x10F, viewport, 6);
    set_context(c, 0x206, 0x43F);           // PA_CL_VTE_CNTL: all six, W is 1/W
    set_context(c, 0x204, 1u << 19);        // PA_CL_CLIP_CNTL: Z from 0 to 1
    set_context(c, 0x205, 0);               // PA_SU_SC_MODE_CNTL: no culling
    set_context(c, 0x2F8, 0);               // PA_SC_AA_CONFIG: one sample
    const u32 sample_mask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu}; // PA_SC_AA_MASK
    set_regs(c, 0x69, 0x30E, sample_mask, 2);
    set_context(c, 0x191, 0);               // SPI_PS_INPUT_CNTL_0: parameter 0, smooth
    const u32 triangle_list = 4;            // VGT_PRIMITIVE_TYPE
    set_regs(c, 0x79, 0x242, &triangle_list, 1); // SET_UCONFIG_REG, from 0xC000
}

// ---- Shaders ----------------------------------------------------------------

struct Shaders {
    u32 vs_triangle[7];
    u32 vs_clear[7];
    u32 ps[12];
    u32 cs[7];
};

// Copies a program into GPU-visible memory at a 256-byte boundary; returns
// its address (the registers take it shifted right by 8).
static u32* place(u32** at, const u32* code, u64 dwords) {
    u32* where = *at;
    copy_words(where, code, dwords);
    *at = where + ((dwords + 63) & ~63ul);
    return where;
}

#define WORDS(a) (sizeof(a) / sizeof((a)[0]))

static void set_up_shaders(struct Shaders* s, u32* memory) {
    u32* at = memory;
    const u32* tri = place(&at, vs_triangle, WORDS(vs_triangle));
    const u32* clear = place(&at, vs_clear, WORDS(vs_clear));
    const u32* ps = place(&at, ps_colour, WORDS(ps_colour));
    const u32* cs = place(&at, cs_table, WORDS(cs_table));
    // PGM_LO, PGM_HI, RSRC1 (8 VGPRs, 16 SGPRs), RSRC2 (user SGPRs), SPI_VS_OUT_CONFIG
    // (one parameter), SPI_SHADER_POS_FORMAT (four components), PA_CL_VS_OUT_CNTL.
    const u32 vs_tri_regs[7] = {(u32)((u64)tri >> 8), 0, 0x000C0041, 0, 0, 4, 0};
    const u32 vs_clear_regs[7] = {(u32)((u64)clear >> 8), 0, 0x000C0042, 4u << 1, 0, 4, 0};
    // PGM_LO, PGM_HI, RSRC1, RSRC2, SPI_SHADER_Z_FORMAT (none), SPI_SHADER_COL_FORMAT
    // (target 0 as 32-bit ABGR), SPI_PS_INPUT_ENA and ADDR (perspective centre),
    // SPI_PS_IN_CONTROL (one parameter), SPI_BARYC_CNTL, DB_SHADER_CONTROL,
    // CB_SHADER_MASK.
    const u32 ps_regs[12] = {(u32)((u64)ps >> 8), 0, 0x000C0041, 0, 0, 9, 2, 2, 1, 0, 0, 0xF};
    // PGM_LO, PGM_HI, RSRC1, RSRC2 (four user SGPRs, the group id X), 64 x 1 x 1.
    const u32 cs_regs[7] = {(u32)((u64)cs >> 8), 0, 0x000C0040, (4u << 1) | (1u << 7), 64, 1, 1};
    copy_words(s->vs_triangle, vs_tri_regs, 7);
    copy_words(s->vs_clear, vs_clear_regs, 7);
    copy_words(s->ps, ps_regs, 12);
    copy_words(s->cs, cs_regs, 7);
}

// ---- Frames -----------------------------------------------------------------

// The clear colour of frame n: red and blue fixed, green rising with n.
static void clear_colour(u32 n, u32 out[4]) {
    out[0] = float_bits(0.125f);
    out[1] = float_bits((float)n / (float)FRAMES);
    out[2] = float_bits(0.5f);
    out[3] = float_bits(1.0f);
}

static int write_frame(struct Cmd* c, const struct Shaders* s, const void* target, u32 n) {
    int dwords = sceGnmDrawInitDefaultHardwareState350(c->at, 256);
    if (dwords <= 0) return 0;
    c->at += dwords;
    set_target(c, target);
    u32 colour[4];
    clear_colour(n, colour);
    if (sceGnmSetVsShader(c->at, 29, s->vs_clear, 0) != 0) return 0;
    c->at += 29;
    set_regs(c, 0x76, 0x4C, colour, 4); // SPI_SHADER_USER_DATA_VS_0..3, SET_SH_REG
    if (sceGnmSetPsShader(c->at, 40, s->ps) != 0) return 0;
    c->at += 40;
    if (sceGnmDrawIndexAuto(c->at, 7, 3, 0) != 0) return 0;
    c->at += 7;
    if (sceGnmSetVsShader(c->at, 29, s->vs_triangle, 0) != 0) return 0;
    c->at += 29;
    if (sceGnmDrawIndexAuto(c->at, 7, 3, 0) != 0) return 0;
    c->at += 7;
    // The flip placeholder a submission with a flip ends with: a NOP of 63
    // dwords whose first word asks for a plain flip; the driver rewrites it.
    *c->at++ = 0xC03E1000;
    *c->at++ = 0x68750777;
    for (u32 i = 2; i < 64; ++i) *c->at++ = 0;
    return 1;
}

// ---- Compute ----------------------------------------------------------------

static int run_compute(const struct Shaders* s, u32* cmd, u32* table, volatile u32* label) {
    struct Cmd c = {cmd, cmd};
    int dwords = sceGnmDispatchInitDefaultHardwareState(c.at, 256);
    if (dwords <= 0) return 0;
    c.at += dwords;
    if (sceGnmSetCsShader(c.at, 25, s->cs) != 0) return 0;
    c.at += 25;
    // A buffer resource over the table: base, stride 0, TABLE_SIZE dwords,
    // X/Y/Z/W selects, 32-bit unsigned.
    const u64 base = (u64)table;
    const u32 resource[4] = {(u32)base, (u32)(base >> 32) & 0xFFFF, TABLE_SIZE * 4,
                             4 | (5 << 3) | (6 << 6) | (7 << 9) | (4 << 12) | (4 << 15)};
    set_regs(&c, 0x76, 0x240, resource, 4); // COMPUTE_USER_DATA_0..3
    if (sceGnmDispatchDirect(c.at, 9, TABLE_GROUPS, 1, 1, 0) != 0) return 0;
    c.at += 9;
    // EVENT_WRITE_EOP: flush and invalidate the caches, then write LABEL_DONE.
    const u64 address = (u64)label;
    *c.at++ = type3(0x47, 5);
    *c.at++ = 0x14 | (5u << 8);
    *c.at++ = (u32)address;
    *c.at++ = ((u32)(address >> 32) & 0xFFFF) | (1u << 29);
    *c.at++ = LABEL_DONE;
    *c.at++ = 0;
    u32* dcb[1] = {cmd};
    const u32 dcb_bytes[1] = {bytes_of(&c)};
    u32* ccb[1] = {0};
    const u32 ccb_bytes[1] = {0};
    if (sceGnmSubmitCommandBuffers(1, dcb, dcb_bytes, ccb, ccb_bytes) != 0) return 0;
    for (int tries = 0; *label != LABEL_DONE; ++tries) {
        if (tries == 20000) return 0; // 20 s
        sceKernelUsleep(1000);
    }
    return 1;
}

static void print_table(const u32* table) {
    char line[16 * 12 + 16];
    for (u32 row = 0; row < TABLE_SIZE / 16; ++row) {
        u32 at = 0;
        const char* head = "table:";
        while (*head) line[at++] = *head++;
        for (u32 i = 0; i < 16; ++i) {
            char digits[12];
            u32 n = 0, v = table[row * 16 + i];
            do {
                digits[n++] = (char)('0' + v % 10);
                v /= 10;
            } while (v);
            line[at++] = ' ';
            while (n) line[at++] = digits[--n];
        }
        line[at++] = '\n';
        line[at] = 0;
        print(line);
    }
}

static int run(void) {
    const int video = sceVideoOutOpen(255, 0, 0, 0);
    if (video < 0) return fail("sceVideoOutOpen");
    long phys = -1;
    void* arena = 0;
    if (sceKernelAllocateDirectMemory(0, 0, ARENA_BYTES, 0x10000, 3, &phys) != 0)
        return fail("sceKernelAllocateDirectMemory");
    if (sceKernelMapDirectMemory(&arena, ARENA_BYTES, PROT_CPU_GPU_RW, 0, phys, 0x10000) != 0)
        return fail("sceKernelMapDirectMemory");
    char* at = arena;
    void* display[2] = {at, at + DISPLAY_BYTES};
    at += 2 * DISPLAY_BYTES;
    u32* cmd[3] = {(u32*)at, (u32*)(at + CMD_BYTES), (u32*)(at + 2 * CMD_BYTES)};
    at += 3 * CMD_BYTES;
    u32* shader_memory = (u32*)at;
    at += SHADER_BYTES;
    u32* table = (u32*)at;
    volatile u32* label = (volatile u32*)(at + RESULT_BYTES - 256);

    struct BufferAttribute attribute;
    sceVideoOutSetBufferAttribute(&attribute, PIXEL_FORMAT_A8B8G8R8_SRGB, TILING_LINEAR, 0, WIDTH,
                                  HEIGHT, WIDTH);
    if (sceVideoOutRegisterBuffers(video, 0, display, 2, &attribute) != 0)
        return fail("sceVideoOutRegisterBuffers");
    long long queue = 0;
    if (sceKernelCreateEqueue(&queue, "flip") != 0) return fail("sceKernelCreateEqueue");
    if (sceVideoOutAddFlipEvent(queue, video, 0) != 0) return fail("sceVideoOutAddFlipEvent");

    struct Shaders shaders;
    set_up_shaders(&shaders, shader_memory);
    for (u32 n = 0; n < FRAMES; ++n) {
        const u32 back = n & 1;
        struct Cmd c = {cmd[back], cmd[back]};
        if (!write_frame(&c, &shaders, display[back], n)) return fail("writing a frame");
        u32* dcb[1] = {cmd[back]};
        const u32 dcb_bytes[1] = {bytes_of(&c)};
        u32* ccb[1] = {0};
        const u32 ccb_bytes[1] = {0};
        if (sceGnmSubmitAndFlipCommandBuffers(1, dcb, dcb_bytes, ccb, ccb_bytes, (u32)video, back,
                                              1, (long)n) != 0)
            return fail("sceGnmSubmitAndFlipCommandBuffers");
        sceGnmSubmitDone();
        struct KernelEvent event;
        int got = 0;
        if (sceKernelWaitEqueue(queue, &event, 1, &got, 0) != 0 || got != 1)
            return fail("sceKernelWaitEqueue");
    }
    print("synthetic game: frames done\n");

    for (u32 i = 0; i < TABLE_SIZE; ++i) table[i] = 0;
    *label = 0;
    if (!run_compute(&shaders, cmd[2], table, label)) return fail("the compute dispatch");
    print_table(table);
    return 1;
}

void guest_entry(void* params, void (*exit_fn)(void)) {
    (void)params;
    if (run()) exit_fn();
}
