// common/numbering.cpp: the numbering the shared layers report in, chosen
// once by the program at start-up.
#include "common/numbering.h"

namespace {

Numbering g_numbering = Numbering::kKstrl;

}  // namespace

void Numbering_Set(Numbering numbering) noexcept { g_numbering = numbering; }

Numbering Numbering_Get() noexcept { return g_numbering; }
