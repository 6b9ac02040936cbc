// common/numbering.h: which program's result numbers the shared layers give.
//
// The file layer and the memory and token helpers are linked into both
// programs but number their failures differently: KSTRL uses the plain
// numbers (600, 635, 640, ...); KSTRLINS uses -(9001 + n) for the file
// layer, -9501 for memory and -9701/-9702 for the token helpers, and its
// unique names without extension end in a dot. Each program chooses once at
// start-up, before any other call; the default is KSTRL's.
#pragma once

#include <cstdint>

enum class Numbering : uint8_t { kKstrl, kKstrlins };

void Numbering_Set(Numbering numbering) noexcept;
[[nodiscard]] Numbering Numbering_Get() noexcept;
