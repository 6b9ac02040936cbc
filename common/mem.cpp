// common/mem.cpp: heap blocks with a registry of the live ones, so that a
// block's size can be told from its address alone and an address that is no
// block's start is recognised without reading the memory it points at.
#include "common/mem.h"

#include <cstdlib>
#include <unordered_map>

#include "common/numbering.h"

namespace {

using Registry = std::unordered_map<const void*, uint16_t>;

// Never destroyed, so that a release made while the program shuts down still
// finds it.
Registry& Blocks() noexcept {
  static Registry* const blocks = new Registry;
  return *blocks;
}

MemTraceHook g_trace_hook = nullptr;
int g_fail_after = 0;  // Mem_FailAfter's countdown; 0 disarmed

bool InjectedFailure() noexcept {
  if (g_fail_after <= 0) return false;
  return --g_fail_after == 0;
}

void Trace(int32_t message, uint16_t size, const void* block) noexcept {
  if (g_trace_hook != nullptr && Numbering_Get() == Numbering::kKstrlins) g_trace_hook(message, size, block);
}

}  // namespace

int16_t Mem_Result(int16_t kstrl_number) noexcept {
  if (kstrl_number == kMemNoMemory && Numbering_Get() == Numbering::kKstrlins) return kMemNoMemoryKstrlins;
  return kstrl_number;
}

int16_t Mem_Allocate(void** out, uint16_t size) noexcept {
  *out = nullptr;
  // A block of 0 bytes still gets an address of its own.
  const uint16_t held = size == 0 ? 1 : size;
  void* block = InjectedFailure() ? nullptr : std::malloc(held);
  if (block != nullptr) {
    try {
      Blocks().emplace(block, held);
    } catch (...) {
      std::free(block);
      block = nullptr;
    }
  }
  if (block == nullptr) {
    Trace(kMemTraceAllocateFailed, size, nullptr);
    return Mem_Result(kMemNoMemory);
  }
  *out = block;
  Trace(kMemTraceAllocated, size, block);
  return 0;
}

int16_t Mem_Release(void* block) noexcept {
  if (block == nullptr) return 0;
  // An address that is no live block's start is left alone: freeing it would
  // corrupt the heap.
  if (Blocks().erase(block) == 0) return 0;
  Trace(kMemTraceReleased, 0, block);
  std::free(block);
  return 0;
}

uint16_t Mem_BlockSize(const void* block) noexcept {
  if (block == nullptr) return 0;
  const auto found = Blocks().find(block);
  return found == Blocks().end() ? 0 : found->second;
}

void Mem_SetTraceHook(MemTraceHook hook) noexcept { g_trace_hook = hook; }

void Mem_FailAfter(int n) noexcept { g_fail_after = n < 0 ? 0 : n; }
