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

}  // namespace

const char* Msg_Lookup(int32_t /*number*/, int16_t* code, const MsgArg* /*args*/, int /*count*/) noexcept {
  // No message resource file is ever loaded by the installer.
  if (code != nullptr) *code = kMsgNotFound;
  return nullptr;
}

size_t Msg_Format(char* out, size_t size, const char* format, const MsgArg* args, int count) noexcept {
  Output o(out, size);
  if (format == nullptr) format = "";
  if (args == nullptr) count = 0;
  int next = 0;
  auto take = [&]() -> const MsgArg* {
    const MsgArg* a = next < count ? &args[next] : nullptr;
    ++next;
    return a;
  };

  const char* p = format;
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
    // The conversion is rebuilt in a format of our own, so that the C library
    // only ever sees a format whose argument types we chose.
    char format_spec[32];
    size_t n = 0;
    format_spec[n++] = '%';
    bool left = false;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
      if (*p == '-') left = true;
      if (n < 8) format_spec[n++] = *p;
      ++p;
    }
    long width = -1;
    if (*p == '*') {
      ++p;
      long long w = AsSigned(take());
      if (w < 0) {
        left = true;
        if (n < 8) format_spec[n++] = '-';
        w = -w;
      }
      width = static_cast<long>(std::min<long long>(w, kMaxFieldWidth));
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') {
        width = std::min<long>(width * 10 + (*p - '0'), kMaxFieldWidth);
        ++p;
      }
    }
    long precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        ++p;
        long long pr = AsSigned(take());
        precision = pr < 0 ? -1 : static_cast<long>(std::min<long long>(pr, kMaxFieldWidth));
      } else {
        while (*p >= '0' && *p <= '9') {
          precision = std::min<long>(precision * 10 + (*p - '0'), kMaxFieldWidth);
          ++p;
        }
      }
    }
    while (*p != '\0' && std::strchr("hljztL", *p) != nullptr) ++p;
    const char conversion = *p;
    if (conversion == '\0') {  // a format cut short: shown as it stands
      o.Put(start, static_cast<size_t>(p - start));
      break;
    }
    ++p;
    if (width >= 0) n += static_cast<size_t>(std::snprintf(format_spec + n, sizeof format_spec - n, "%ld", width));
    if (precision >= 0)
      n += static_cast<size_t>(std::snprintf(format_spec + n, sizeof format_spec - n, ".%ld", precision));

    char piece[kMaxFieldWidth * 2 + 400];
    int written = -1;
    switch (conversion) {
      case 'd':
      case 'i':
        std::snprintf(format_spec + n, sizeof format_spec - n, "lld");
        written = std::snprintf(piece, sizeof piece, format_spec, AsSigned(take()));
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        std::snprintf(format_spec + n, sizeof format_spec - n, "ll%c", conversion);
        written = std::snprintf(piece, sizeof piece, format_spec, AsUnsigned(take()));
        break;
      case 'c':
        std::snprintf(format_spec + n, sizeof format_spec - n, "c");
        written = std::snprintf(piece, sizeof piece, format_spec,
                                static_cast<int>(static_cast<unsigned char>(AsSigned(take()))));
        break;
      case 'p':
        std::snprintf(format_spec + n, sizeof format_spec - n, "p");
        written = std::snprintf(piece, sizeof piece, format_spec, AsPointer(take()));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        std::snprintf(format_spec + n, sizeof format_spec - n, "%c", conversion);
        written = std::snprintf(piece, sizeof piece, format_spec, AsReal(take()));
        break;
      case 's': {
        // Texts may be long: padded and cut here rather than in a buffer.
        const MsgArg* a = take();
        char number[48];
        const char* text = "";
        if (a != nullptr) {
          switch (a->kind) {
            case MsgArg::Kind::kText:
              text = a->text != nullptr ? a->text : "(null)";
              break;
            case MsgArg::Kind::kSigned:
              std::snprintf(number, sizeof number, "%lld", static_cast<long long>(a->signed_value));
              text = number;
              break;
            case MsgArg::Kind::kUnsigned:
              std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(a->unsigned_value));
              text = number;
              break;
            case MsgArg::Kind::kPointer:
              std::snprintf(number, sizeof number, "%p", a->pointer);
              text = number;
              break;
            case MsgArg::Kind::kReal:
              std::snprintf(number, sizeof number, "%g", a->real);
              text = number;
              break;
          }
        }
        size_t len = precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : std::strlen(text);
        size_t pad = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
        if (!left) o.Pad(' ', pad);
        o.Put(text, len);
        if (left) o.Pad(' ', pad);
        continue;
      }
      case 'n':
        (void)take();
        continue;
      default:  // not a conversion: shown as it stands
        o.Put(start, static_cast<size_t>(p - start));
        continue;
    }
    if (written > 0) o.Put(piece, std::min(static_cast<size_t>(written), sizeof piece - 1));
  }
  return o.Finish();
}
