// links: platform
// tools/fuzz/console_keys_fuzz.cpp: terminal key decoding of any bytes.
// Build: tools/fuzz/build.sh; run: tools/fuzz/run.sh console_keys 300 4
//
// Input: byte 0 picks the size of the pieces (1 to 16 bytes), the rest is
// what the terminal sent. The harness decodes the bytes read whole and fed
// piece by piece through a ConKeyDecoder, and checks that both give the same
// keys, that every key is a DOS key and that every step consumes bytes
// within what it was given.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/console_keys.h"
#include "tools/fuzz/fuzz_drive.h"

namespace {

bool IsDosKey(int key) {
  return (key >= 1 && key <= 255) || (key >= kConExtendedKey && key <= (kConExtendedKey | 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 16;
  ++data;
  --size;

  // Read whole: decode while the bytes complete a key, then the rest as final.
  std::vector<int> whole;
  size_t at = 0;
  bool final = false;
  while (at < size) {
    int key = -2;
    const size_t n = ConKeys_Decode(data + at, size - at, final, &key);
    if (n == 0) {
      CHECK(!final && key == -2);
      final = true;
      continue;
    }
    CHECK(n <= size - at);
    CHECK(key == kConNoKey || IsDosKey(key));
    if (key != kConNoKey) whole.push_back(key);
    at += n;
  }
  int untouched = -2;
  CHECK(ConKeys_Decode(data, 0, true, &untouched) == 0 && untouched == -2);

  // Fed in pieces, keys taken after each piece, the rest once quiet.
  std::vector<int> fed;
  ConKeyDecoder decoder;
  for (size_t i = 0; i < size; i += piece) {
    decoder.Feed(data + i, size - i < piece ? size - i : piece);
    int key = 0;
    while (decoder.Next(false, &key)) fed.push_back(key);
  }
  int key = 0;
  while (decoder.Next(true, &key)) fed.push_back(key);
  CHECK(!decoder.Pending());
  CHECK(fed == whole);
  return 0;
}
