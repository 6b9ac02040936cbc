// tools/fuzz/fuzz_drive.h: the temporary DOS drives of a fuzz harness.
//
// Each fuzz process gets a fresh host directory: C: is <root>/c (also the
// working directory, so relative and rooted DOS paths stay inside it) and M:
// is <root>/m, the mail drive. Between inputs the harness empties both with
// FuzzDrive::Clear. Harness-only code: it may use the host directly.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/dos.h"

// CHECK: a property the harness relies on; a broken one aborts with its
// line, so that libFuzzer keeps the input.
#define CHECK(condition)                                                                 \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace fuzz {

class FuzzDrive {
 public:
  static FuzzDrive& Get() {
    static FuzzDrive drive;
    return drive;
  }

  const std::filesystem::path& c() const { return c_; }
  const std::filesystem::path& m() const { return m_; }

  // Writes bytes to a file relative to C: ("GW/SMTPGET.INI"), making its directories.
  void Write(const std::string& relative, const uint8_t* data, size_t size) const {
    WriteAt(c_ / relative, data, size);
  }
  void WriteMail(const std::string& relative, const uint8_t* data, size_t size) const {
    WriteAt(m_ / relative, data, size);
  }
  void MakeDir(const std::string& relative) const {
    std::error_code ec;
    std::filesystem::create_directories(c_ / relative, ec);
  }

  // Removes everything on both drives (read-only files included).
  void Clear() const {
    for (const auto& dir : {c_, m_}) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
      }
    }
  }

 private:
  FuzzDrive() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("kfuzz-" + std::to_string(random()));
    c_ = root_ / "c";
    m_ = root_ / "m";
    std::filesystem::create_directories(c_);
    std::filesystem::create_directories(m_);
    std::filesystem::current_path(c_);
    const std::string drives = "C=" + c_.string() + ";M=" + m_.string();
    if (Dos_SetDrives(drives.c_str()) != 0) std::abort();
    // The drive itself is destroyed before this handler runs (it was
    // registered first, so it runs last): the handler keeps its own copy of
    // the root in storage that is never destroyed.
    std::snprintf(RootToRemove(), kRootSize, "%s", root_.c_str());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
      if (RootToRemove()[0] != '\0') std::filesystem::remove_all(RootToRemove(), ec);
    });
  }

  static constexpr size_t kRootSize = 4096;
  static char* RootToRemove() {
    static char root[kRootSize];
    return root;
  }

  static void WriteAt(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  std::filesystem::path root_, c_, m_;
};

// Splits fuzz input into pieces at a separator byte sequence.
class Pieces {
 public:
  Pieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next piece up to "\n====\n" (or the end); false when none is left.
  bool Next(std::string* piece) {
    if (pos_ > size_) return false;
    const std::string_view all(reinterpret_cast<const char*>(data_), size_);
    const std::string_view sep = "\n====\n";
    size_t end = all.find(sep, pos_);
    if (end == std::string_view::npos) end = size_;
    piece->assign(all.substr(pos_, end - pos_));
    pos_ = end + sep.size();
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
