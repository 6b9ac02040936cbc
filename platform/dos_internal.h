// platform/dos_internal.h: shared between the platform's own sources only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dos_internal {

// errno after a failed host call, as a DOS error code. host_path is the path
// the call was about (to tell "file not found" from "path not found").
int16_t ErrnoToDos(int err, const std::string& host_path);

// Resolves a DOS path to a host path. On failure returns the DOS error.
int16_t Resolve(const char* dos_path, std::string* host);

// Finds name in the host directory dir: an exact match wins, otherwise the
// first case-insensitive match in byte order; "" when none.
std::string LookupComponent(const std::string& dir, const std::string& name);

// Case-insensitive comparison of a-z only.
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// Fault injection: true when the armed fault of this kind fires now.
enum FaultKind { kFaultOpen, kFaultWrite, kFaultRead, kFaultRename, kFaultClose, kFaultCount };
bool FaultFires(FaultKind kind);

}  // namespace dos_internal
