// Memory use of reading and writing does not grow with a message: a huge
// text or thousands of recipients pass through files, not memory. Each case
// runs in a child process of its own, which reports its peak resident size.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/processor/mmff/mmff_fixture.h"

namespace {

using mmff_test::Address;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Sanitizer builds are many times slower: they run the same cases smaller.
constexpr int64_t kBigText = kSanitized ? 20LL << 20 : 200LL << 20;
constexpr int kManyRecipients = kSanitized ? 3000 : 20000;

struct Case {
  const char* label;
  int64_t text_bytes;
  int recipients;
  size_t held_bytes = 0;  // the control case holds this much in memory
};

// Writes one message of the case into C:\MAIL\OUT.MMF (extended records),
// reads it back and checks it. Returns "" or what went wrong.
std::string RunCase(const Case& c) {
  MmffMessage* m = nullptr;
  if (Mmff_NewMessage(&m, mmff_test::kWork) != 0) return "new message";
  for (int i = 0; i < c.recipients; ++i) {
    const std::string address = "user" + std::to_string(i) + "@example.org";
    if (Mmff_AppendAddress(m->recips, Address("SMTP", address.c_str(), "Some Body")) != 0) return "append";
    ++m->recip_count;
  }
  m->sender = Address("SMTP", "sender@example.org");
  m->date = MmffDate{2004, 5, 6, 7, 8, 0};
  // The text, written in small pieces so that making it costs no memory.
  DosFile* text = nullptr;
  if (File_Open(&text, "C:\\WORK\\BIGTEXT", "wb") != 0) return "text open";
  std::string line(78, 'x');
  line += "\r\n";
  std::string chunk;
  while (chunk.size() + line.size() <= 32000) chunk += line;
  for (int64_t left = c.text_bytes; left > 0;) {
    const uint16_t n = static_cast<uint16_t>(left < static_cast<int64_t>(chunk.size()) ? left : chunk.size());
    if (File_Write(text, chunk.data(), n) != 0) return "text write";
    left -= n;
  }
  if (File_Close(text) != 0) return "text close";
  std::snprintf(m->text.path, sizeof m->text.path, "C:\\WORK\\BIGTEXT");
  m->text.size = static_cast<int32_t>(c.text_bytes);

  MmffFile* f = nullptr;
  (void)File_Delete("C:\\MAIL\\OUT.MMF");  // left by the case before
  if (Mmff_OpenFile(&f, "C:\\MAIL\\OUT.MMF", kMmffLineEndCrLf, 1) != 0) return "open";
  if (Mmff_WriteMessage(m, f, 1, 0, nullptr, 0) != 0) return "write";
  (void)File_Delete("C:\\WORK\\BIGTEXT");
  if (File_Rewind(f->stream) != 0) return "rewind";
  if (Mmff_ReadMessage(m, f) != 0) return "read";
  if (m->recip_count != c.recipients) return "recipients read: " + std::to_string(m->recip_count);
  if (m->text.size != c.text_bytes) return "text size read: " + std::to_string(m->text.size);
  if (c.recipients > 0) {
    MmffAddress last;
    if (Mmff_GetAddress(m->recips, static_cast<uint16_t>(c.recipients - 1), &last) != 0) return "get";
    if (std::string(last.friendly) != "Some Body") return "groups not merged";
  }
  int32_t size = 0;
  if (File_Size(&size, m->text.path) != 0 || size != c.text_bytes) return "text part file";
  (void)Mmff_RemovePartFiles(m);
  if (Mmff_CloseFile(f, 0) != 0) return "close";
  (void)Mmff_FreeMessage(m);
  return "";
}

// The case's peak resident size in KiB, measured in a child process.
long PeakKiB(const Case& c, std::string* failure) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string result = RunCase(c);
    if (c.held_bytes > 0) {
      std::string held(c.held_bytes, 'h');
      if (held[c.held_bytes / 2] != 'h') result = "held";
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::string report = std::to_string(usage.ru_maxrss) + " " + result;
    (void)!write(pipe_fds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || report.empty()) {
    *failure = "the child did not finish";
    return -1;
  }
  const size_t space = report.find(' ');
  *failure = report.substr(space + 1);
  return std::stol(report.substr(0, space));
}

class MmffMemory : public mmff_test::MmffFixture {};

TEST_F(MmffMemory, PeakDoesNotGrowWithTextSizeOrRecipients) {
  const Case small{"small message", 2000, 3};
  const Case big_text{"big text", kBigText, 3};
  const Case many{"many recipients", 2000, kManyRecipients};
  std::string failure;
  const long base = PeakKiB(small, &failure);
  ASSERT_EQ("", failure);
  // The measurement does see memory that a case holds. (Under the address
  // sanitizer freed blocks stay in quarantine, so there peaks are not
  // compared; the cases still run and are checked.)
  const long control = PeakKiB(Case{"control", 2000, 3, 16u << 20}, &failure);
  ASSERT_EQ("", failure);
  if (!kSanitized) {
    EXPECT_GT(control - base, 15 * 1024) << control << " KiB against " << base << " KiB";
  }
  for (const Case& c : {big_text, many}) {
    SCOPED_TRACE(c.label);
    const long peak = PeakKiB(c, &failure);
    ASSERT_EQ("", failure);
    std::printf("[ peak RSS ] %s (%lld text bytes, %d recipients): %ld KiB; small message: %ld KiB\n", c.label,
                static_cast<long long>(c.text_bytes), c.recipients, peak, base);
    // A few hundred KiB of slack for the allocator; the message itself is
    // hundreds of megabytes or twenty thousand records.
    if (!kSanitized) {
      EXPECT_LT(peak - base, 1024) << peak << " KiB against " << base << " KiB";
    }
  }
}

}  // namespace
