// common/mem.h: heap blocks handed out and taken back with a numbered result.
//
// Sizes are 16-bit unsigned. Results: 0; 635 no memory (KSTRLINS: -9501).
// The layer keeps a registry of the live blocks, so Mem_BlockSize can tell a
// block's start from any other address without reading memory.
// In KSTRLINS (see numbering.h) each allocation and release is traced
// (messages 69501, 69502, 69503 at level 8) through the hook the audit
// facility installs; in KSTRL the hook is never called.
#pragma once

#include <cstdint>

inline constexpr int16_t kMemNoMemory = 635;
inline constexpr int16_t kMemNoMemoryKstrlins = -9501;

// Trace message numbers.
inline constexpr int32_t kMemTraceAllocated = 69501;
inline constexpr int32_t kMemTraceReleased = 69502;
inline constexpr int32_t kMemTraceAllocateFailed = 69503;

// Mem_Result: a KSTRL memory number in the running program's numbering.
[[nodiscard]] int16_t Mem_Result(int16_t kstrl_number) noexcept;

// Mem_Allocate: *out is set to nullptr first, then to the block (a size of 0
// still gets a block of its own). 0; 635.
// REQUIRES: out is not nullptr.
[[nodiscard]] int16_t Mem_Allocate(void** out, uint16_t size) noexcept;
// Mem_Release: gives the block back. 0. nullptr, and any address that is not
// a live block's start, are left alone (nothing is freed or traced).
int16_t Mem_Release(void* block) noexcept;
// Mem_BlockSize: at least the size asked for at allocation (1 for a block
// asked with 0); 0 for nullptr or any address that is not a live block's
// start (including a block already released).
[[nodiscard]] uint16_t Mem_BlockSize(const void* block) noexcept;

// Trace hook: called after every allocation and before every release takes
// effect, in KSTRLINS only.
//   69501 (size asked, block) allocated; 69502 (0, block) released;
//   69503 (size asked, nullptr) allocation failed.
using MemTraceHook = void (*)(int32_t message, uint16_t size, const void* block);
// Mem_SetTraceHook: installs the hook (nullptr removes it).
void Mem_SetTraceHook(MemTraceHook hook) noexcept;

// Mem_FailAfter: for tests of no-memory paths. The n-th following
// Mem_Allocate (n = 1 the next one) fails as if the heap were exhausted;
// 0 disarms.
void Mem_FailAfter(int n) noexcept;
