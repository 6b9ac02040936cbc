// Tests of the heap blocks and their registry.
#include "common/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/numbering.h"

namespace {

// Runs Mem_Allocate, Mem_BlockSize and Mem_Release against live, released, interior and stack
// addresses, and checks their results and trace calls in both numberings. Tests that look at
// traces use the MemTraceTest fixture: RecordTrace appends to the global g_traces, which SetUp
// empties before the hook goes in. The hook and the numbering are global state as well, so
// TearDown puts both back for the tests that follow.
struct TraceCall {
  int32_t message;
  uint16_t size;
  const void* block;
};
std::vector<TraceCall> g_traces;
void RecordTrace(int32_t message, uint16_t size, const void* block) { g_traces.push_back({message, size, block}); }

// Installs the recording hook in one numbering; removes both afterwards.
class MemTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_traces.clear();
    Mem_SetTraceHook(RecordTrace);
  }
  // gtest also runs this when an ASSERT ends the test body early, so the hook and the numbering
  // never leak into a later test.
  void TearDown() override {
    Mem_SetTraceHook(nullptr);
    Numbering_Set(Numbering::kKstrl);
  }
};

TEST(Mem_BlockSize, AtLeastTheSizeAskedAndZeroForAnythingElse) {
  const uint16_t sizes[] = {0, 1, 13, 4096, 65535};
  for (uint16_t size : sizes) {
    SCOPED_TRACE(size);
    // Starts as a stack address, not null. If Mem_Allocate left it unwritten, the size checks
    // below would fail, because Mem_BlockSize gives 0 for such an address.
    void* block = reinterpret_cast<void*>(&block);
    ASSERT_EQ(0, Mem_Allocate(&block, size));
    ASSERT_NE(nullptr, block);
    EXPECT_GE(Mem_BlockSize(block), size);
    EXPECT_GT(Mem_BlockSize(block), 0) << "a block of its own even for 0 bytes";
    std::memset(block, 0xA5, size);  // the whole size is usable
    EXPECT_EQ(0, Mem_BlockSize(static_cast<char*>(block) + 1)) << "not a block's start";
    EXPECT_EQ(0, Mem_Release(block));
    EXPECT_EQ(0, Mem_BlockSize(block)) << "released";
  }
  int on_stack = 0;
  EXPECT_EQ(0, Mem_BlockSize(nullptr));
  EXPECT_EQ(0, Mem_BlockSize(&on_stack));
}

TEST(Mem_Release, LeavesUnknownAddressesAlone) {
  void* block = nullptr;
  ASSERT_EQ(0, Mem_Allocate(&block, 64));
  int on_stack = 0;
  // An ignored address gives 0, just like a real release, so the result cannot tell them apart.
  // The size query further down shows that the block survived.
  EXPECT_EQ(0, Mem_Release(nullptr));
  EXPECT_EQ(0, Mem_Release(&on_stack));
  EXPECT_EQ(0, Mem_Release(static_cast<char*>(block) + 8));
  EXPECT_EQ(64, Mem_BlockSize(block)) << "the real block is still live";
  EXPECT_EQ(0, Mem_Release(block));
  EXPECT_EQ(0, Mem_Release(block)) << "a second release frees nothing";
}

TEST_F(MemTraceTest, NoMemoryInBothNumberingsAndTraced) {
  struct Case {
    Numbering numbering;
    int16_t result;
    bool traced;
  };
  const Case cases[] = {{Numbering::kKstrl, 635, false}, {Numbering::kKstrlins, -9501, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.numbering));
    Numbering_Set(c.numbering);
    g_traces.clear();
    // Starts non-null so that the null check after the failed call proves that Mem_Allocate itself
    // cleared the pointer.
    void* block = reinterpret_cast<void*>(&block);
    // With 2, the first allocation succeeds and the second fails.
    Mem_FailAfter(2);
    void* first = nullptr;
    ASSERT_EQ(0, Mem_Allocate(&first, 10));
    EXPECT_EQ(c.result, Mem_Allocate(&block, 300));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0, Mem_Release(first));
    ASSERT_EQ(0, Mem_Allocate(&block, 300)) << "the fault fires once";
    EXPECT_EQ(0, Mem_Release(block));
    std::vector<int32_t> messages;
    for (const TraceCall& t : g_traces) {
      if (t.message == 69503) {
        EXPECT_EQ(300, t.size);
        EXPECT_EQ(nullptr, t.block);
      }
      messages.push_back(t.message);
    }
    if (c.traced) {
      // In order: first allocated, the 300 bytes refused, first released, the retry allocated, the
      // retry released.
      EXPECT_EQ((std::vector<int32_t>{69501, 69503, 69502, 69501, 69502}), messages);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST_F(MemTraceTest, KstrlinsTracesAllocationAndRelease) {
  Numbering_Set(Numbering::kKstrlins);
  void* block = nullptr;
  ASSERT_EQ(0, Mem_Allocate(&block, 100));
  const void* address = block;
  EXPECT_EQ(0, Mem_Release(block));
  ASSERT_EQ(2u, g_traces.size());
  EXPECT_EQ(69501, g_traces[0].message);
  EXPECT_EQ(100, g_traces[0].size);
  EXPECT_EQ(address, g_traces[0].block);
  EXPECT_EQ(69502, g_traces[1].message);
  // A release is traced with size 0, not with the 100 bytes that were allocated.
  EXPECT_EQ(0, g_traces[1].size);
  EXPECT_EQ(address, g_traces[1].block);
}

// Sets no numbering itself, so it relies on kKstrl being in force.
TEST_F(MemTraceTest, KstrlTracesNothing) {
  void* block = nullptr;
  ASSERT_EQ(0, Mem_Allocate(&block, 100));
  EXPECT_EQ(0, Mem_Release(block));
  EXPECT_TRUE(g_traces.empty());
}

}  // namespace
