// common/mem.h: heap blocks handed out and taken back with a numbered result.
//
// Sizes are 16-bit unsigned. Results: 0; 635 no memory (KSTRLINS: -9501).
// In KSTRLINS each allocation and release is traced (messages 69501, 69502,
// 69503 at level 8) through the hook the audit facility installs.
#pragma once

#include <cstdint>

inline constexpr int16_t kMemNoMemory = 635;

// Mem_Allocate: *out is set to nullptr first, then to the block. 0; 635.
[[nodiscard]] int16_t Mem_Allocate(void** out, uint16_t size) noexcept;
// Mem_Release: gives the block back. 0. REQUIRES: block from Mem_Allocate.
int16_t Mem_Release(void* block) noexcept;
// Mem_BlockSize: at least the size asked for at allocation; 0 for nullptr or
// any address that is not a block's start.
[[nodiscard]] uint16_t Mem_BlockSize(const void* block) noexcept;

// Trace hook: called after every allocation and release.
//   message 69501 (size, block), 69502 (0, block), 69503 (size, nullptr).
using MemTraceHook = void (*)(int32_t message, uint16_t size, const void* block);
void Mem_SetTraceHook(MemTraceHook hook) noexcept;
