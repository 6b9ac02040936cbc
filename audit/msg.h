// audit/msg.h: message texts by number, and the formatting of a message text
// with its arguments.
//
// The installer's diagnostics look their texts up by a 32-bit message number
// (error prefix 50500, error texts 50000 + |code|, generic error 50000, audit
// events by their own number, generic event 69300). Message texts belong to
// a message resource file, which the installer never loads: every lookup
// finds nothing, and the callers fall back on their built-in texts.
//
// Because a message text is data (it would come from a file), it is never
// handed to the C library's printf family with the caller's arguments.
// Msg_Format interprets the printf conversions itself against a typed list
// of at most kMsgMaxArgs arguments (MsgArg): a conversion with no argument
// left, or with an argument of another kind, prints a harmless substitute
// and never reads past the list. %n is not supported and prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr int kMsgMaxArgs = 10;

// The lookup's out code when no text is found.
inline constexpr int16_t kMsgNotFound = -9813;

// MsgArg: one argument of a message, kept with its kind.
struct MsgArg {
  enum class Kind : uint8_t { kSigned, kUnsigned, kText, kPointer, kReal };
  Kind kind;
  union {
    int64_t signed_value;
    uint64_t unsigned_value;
    const char* text;
    const void* pointer;
    double real;
  };

  MsgArg() noexcept : kind(Kind::kSigned), signed_value(0) {}
  template <typename T>
  requires std::is_integral_v<T> MsgArg(T v)
  noexcept {  // NOLINT: implicit on purpose
    if constexpr (std::is_signed_v<T>) {
      kind = Kind::kSigned;
      signed_value = v;
    } else {
      kind = Kind::kUnsigned;
      unsigned_value = v;
    }
  }
  MsgArg(const char* v) noexcept : kind(Kind::kText), text(v) {}         // NOLINT
  MsgArg(std::nullptr_t) noexcept : kind(Kind::kText), text(nullptr) {}  // NOLINT
  MsgArg(const void* v) noexcept : kind(Kind::kPointer), pointer(v) {}   // NOLINT
  MsgArg(double v) noexcept : kind(Kind::kReal), real(v) {}              // NOLINT
};

// Msg_Lookup: the text of message `number`, a format to be filled with
// Msg_Format, or nullptr when there is none. The arguments are those that go
// with the message; a resource file may pick its text by them.
//   nullptr  no text; *code (when given) is set to kMsgNotFound. With no
//            message file loaded, this is every lookup's answer.
// REQUIRES: count <= kMsgMaxArgs + 1; args holds count items (nullptr when 0).
[[nodiscard]] const char* Msg_Lookup(int32_t number, int16_t* code, const MsgArg* args, int count) noexcept;

// Msg_Format: `format` with its printf conversions (flags, width, precision,
// '*' width and precision, length modifiers hh h l ll j z t L, conversions
// d i u o x X c s p e E f F g G a A %) filled from args, into out (size
// bytes, always NUL-terminated when size > 0, cut to fit).
// Substitutes: a missing argument counts as 0 or ""; a text for a number
// conversion prints as 0; a number for %s prints in decimal; a nullptr text
// prints as "(null)". A format of nullptr is "".
// Returns the length of the whole result (which may exceed size - 1 when cut).
size_t Msg_Format(char* out, size_t size, const char* format, const MsgArg* args, int count) noexcept;
