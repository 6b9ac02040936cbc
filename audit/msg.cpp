// audit/msg.cpp: message lookup and the formatting of message texts.
#include "audit/msg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Bounded output: counts every character, stores what fits.
class Output {
 public:
  Output(char* out, size_t size) : out_(out), size_(size) {}
  void Put(char c) {
    if (len_ + 1 < size_) out_[len_] = c;
    ++len_;
  }
  void Put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void Pad(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(c);
  }
  size_t Finish() {
    if (size_ > 0) out_[std::min(len_, size_ - 1)] = '\0';
    return len_;
  }

 private:
  char* out_;
  size_t size_;
  size_t len_ = 0;
};

// Widths and precisions beyond this are cut: a text from a message file
// must not make one conversion produce unbounded output.
constexpr long kMaxFieldWidth = 512;

long long AsSigned(const MsgArg* a) {
  if (a == nullptr) return 0;
  switch (a->kind) {
    case MsgArg::Kind::kSigned:
      return static_cast<long long>(a->signed_value);
    case MsgArg::Kind::kUnsigned:
      return static_cast<long long>(a->unsigned_value);
    case MsgArg::Kind::kPointer:
      return static_cast<long long>(reinterpret_cast<uintptr_t>(a->pointer));
    case MsgArg::Kind::kReal:
      if (a->real >= -9.2e18 && a->real <= 9.2e18) return static_cast<long long>(a->real);
      return 0;
    case MsgArg::Kind::kText:
      return 0;
  }
  return 0;
}

unsigned long long AsUnsigned(const MsgArg* a) {
  if (a != nullptr && a->kind == MsgArg::Kind::kUnsigned) return a->unsigned_value;
  if (a != nullptr && a->kind == MsgArg::Kind::kReal) {
    if (a->real >= 0 && a->real <= 1.8e19) return static_cast<unsigned long long>(a->real);
    return 0;
  }
  return static_cast<unsigned long long>(AsSigned(a));
}

double AsReal(const MsgArg* a) {
  if (a == nullptr) return 0.0;
  switch (a->kind) {
    case MsgArg::Kind::kReal:
      return a->real;
    case MsgArg::Kind::kSigned:
      return static_cast<double>(a->signed_value);
    case MsgArg::Kind::kUnsigned:
      return static_cast<double>(a->unsigned_value);
    default:
      return 0.0;
  }
}

const void* AsPointer(const MsgArg* a) {
  if (a == nullptr) return nullptr;
  switch (a->kind) {
    case MsgArg::Kind::kPointer:
      return a->pointer;
    case MsgArg::Kind::kText:
      return a->text;
    case MsgArg::Kind::kSigned:
      return reinterpret_cast<const void*>(static_cast<uintptr_t>(a->signed_value));
    case MsgArg::Kind::kUnsigned:
      return reinterpret_cast<const void*>(static_cast<uintptr_t>(a->unsigned_value));
    default:
      return nullptr;
  }
}

// The arguments, taken in the order the format's conversions ask for them;
// past the end every take is nullptr (the substitute of a missing one).
class ArgList {
 public:
  ArgList(const MsgArg* args, int count) : args_(args), count_(args == nullptr ? 0 : count) {}
  const MsgArg* Take() {
    const MsgArg* a = next_ < count_ ? &args_[next_] : nullptr;
    ++next_;
    return a;
  }

 private:
  const MsgArg* args_;
  int count_;
  int next_ = 0;
};

// One conversion as the format writes it. flags keeps at most seven flag
// characters; width and precision are -1 when not given.
struct Conversion {
  char flags[8] = {};
  size_t flag_count = 0;
  bool left = false;
  long width = -1;
  long precision = -1;
  char letter = '\0';  // '\0' when the format ends inside the conversion

  void AddFlag(char c) {
    if (c == '-') left = true;
    if (flag_count < sizeof flags - 1) flags[flag_count++] = c;
  }
};

long ParseDigits(const char** p, long value) {
  for (; **p >= '0' && **p <= '9'; ++*p) value = std::min<long>(value * 10 + (**p - '0'), kMaxFieldWidth);
  return value;
}

// Reads the conversion after its '%' (flags, width, precision, length
// modifiers, letter); a '*' width or precision takes its argument here.
// Returns where the letter is (the NUL when the format is cut short).
const char* ParseConversion(const char* p, ArgList* args, Conversion* c) {
  for (; *p != '\0' && std::strchr("-+ #0", *p) != nullptr; ++p) c->AddFlag(*p);
  if (*p == '*') {
    ++p;
    long long w = AsSigned(args->Take());
    if (w < 0) {
      c->AddFlag('-');
      w = -w;
    }
    c->width = static_cast<long>(std::min<long long>(w, kMaxFieldWidth));
  } else if (*p >= '0' && *p <= '9') {
    c->width = ParseDigits(&p, 0);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      const long long pr = AsSigned(args->Take());
      c->precision = pr < 0 ? -1 : static_cast<long>(std::min<long long>(pr, kMaxFieldWidth));
    } else {
      c->precision = ParseDigits(&p, 0);
    }
  }
  while (*p != '\0' && std::strchr("hljztL", *p) != nullptr) ++p;
  c->letter = *p;
  return p;
}

// The conversion rebuilt as a format of our own, ending in `type` (the
// length and letter we choose), so that the C library only ever sees a
// format whose argument types match what we pass.
void BuildFormat(const Conversion& c, const char* type, char* host_format, size_t size) {
  std::snprintf(host_format, size, "%%%s", c.flags);
  size_t n = std::strlen(host_format);
  if (c.width >= 0) n += static_cast<size_t>(std::snprintf(host_format + n, size - n, "%ld", c.width));
  if (c.precision >= 0) n += static_cast<size_t>(std::snprintf(host_format + n, size - n, ".%ld", c.precision));
  std::snprintf(host_format + n, size - n, "%s", type);
}

// A number, character or pointer conversion, formatted by the C library
// with an argument of the type its rebuilt format names.
void PutFormatted(Output* o, const Conversion& c, ArgList* args) {
  char host_format[32];
  char piece[kMaxFieldWidth * 2 + 400];
  const char type[] = {'l', 'l', c.letter, '\0'};
  const char letter[] = {c.letter, '\0'};
  int written = -1;
  switch (c.letter) {
    case 'd':
    case 'i':
      BuildFormat(c, "lld", host_format, sizeof host_format);
      written = std::snprintf(piece, sizeof piece, host_format, AsSigned(args->Take()));
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      BuildFormat(c, type, host_format, sizeof host_format);
      written = std::snprintf(piece, sizeof piece, host_format, AsUnsigned(args->Take()));
      break;
    case 'c':
      BuildFormat(c, "c", host_format, sizeof host_format);
      written = std::snprintf(piece, sizeof piece, host_format,
                              static_cast<int>(static_cast<unsigned char>(AsSigned(args->Take()))));
      break;
    case 'p':
      BuildFormat(c, "p", host_format, sizeof host_format);
      written = std::snprintf(piece, sizeof piece, host_format, AsPointer(args->Take()));
      break;
    default:  // e E f F g G a A
      BuildFormat(c, letter, host_format, sizeof host_format);
      written = std::snprintf(piece, sizeof piece, host_format, AsReal(args->Take()));
      break;
  }
  if (written > 0) o->Put(piece, std::min(static_cast<size_t>(written), sizeof piece - 1));
}

// The text a %s prints for a: a number in decimal, a pointer as %p, a
// missing argument as "" (number holds the digits when there are some).
const char* TextOf(const MsgArg* a, char* number, size_t size) {
  if (a == nullptr) return "";
  switch (a->kind) {
    case MsgArg::Kind::kText:
      return a->text != nullptr ? a->text : "(null)";
    case MsgArg::Kind::kSigned:
      std::snprintf(number, size, "%lld", static_cast<long long>(a->signed_value));
      break;
    case MsgArg::Kind::kUnsigned:
      std::snprintf(number, size, "%llu", static_cast<unsigned long long>(a->unsigned_value));
      break;
    case MsgArg::Kind::kPointer:
      std::snprintf(number, size, "%p", a->pointer);
      break;
    case MsgArg::Kind::kReal:
      std::snprintf(number, size, "%g", a->real);
      break;
  }
  return number;
}

// %s: texts may be long, so they are cut and padded here rather than in a
// buffer of the C library's.
void PutText(Output* o, const Conversion& c, ArgList* args) {
  char number[48];
  const char* text = TextOf(args->Take(), number, sizeof number);
  const size_t len = c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : std::strlen(text);
  const size_t pad = c.width > 0 && static_cast<size_t>(c.width) > len ? static_cast<size_t>(c.width) - len : 0;
  if (!c.left) o->Pad(' ', pad);
  o->Put(text, len);
  if (c.left) o->Pad(' ', pad);
}

bool IsFormattedLetter(char letter) { return letter != '\0' && std::strchr("diuoxXcpeEfFgGaA", letter) != nullptr; }

}  // namespace

const char* Msg_Lookup(int32_t /*number*/, int16_t* code, const MsgArg* /*args*/, int /*count*/) noexcept {
  // No message resource file is ever loaded by the installer.
  if (code != nullptr) *code = kMsgNotFound;
  return nullptr;
}

size_t Msg_Format(char* out, size_t size, const char* format, const MsgArg* args, int count) noexcept {
  Output o(out, size);
  ArgList list(args, count);
  const char* p = format != nullptr ? format : "";
  while (*p != '\0') {
    if (*p != '%') {
      o.Put(*p++);
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      o.Put('%');
      ++p;
      continue;
    }
    Conversion c;
    p = ParseConversion(p, &list, &c);
    if (c.letter == '\0') {  // a format cut short: shown as it stands
      o.Put(start, static_cast<size_t>(p - start));
      break;
    }
    ++p;
    if (c.letter == 's') {
      PutText(&o, c, &list);
    } else if (c.letter == 'n') {
      (void)list.Take();
    } else if (IsFormattedLetter(c.letter)) {
      PutFormatted(&o, c, &list);
    } else {  // not a conversion: shown as it stands
      o.Put(start, static_cast<size_t>(p - start));
    }
  }
  return o.Finish();
}
