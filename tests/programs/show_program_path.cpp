// Prints the program's own path as the platform gives it, the current DOS
// directory, and its arguments, one per line; exits with the status named by
// an argument "exit=N" if any. Used by the platform's tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"

int main(int argc, char** argv) {
  if (Dos_Init(argv[0]) != 0) return 2;
  char cwd[kDosPathMax + 1];
  if (Dos_GetCwd(cwd, sizeof cwd) != 0) std::strcpy(cwd, "?");
  std::printf("%s\n%s\n", Dos_ProgramPath(), cwd);
  int status = 0;
  for (int i = 0; i < argc; ++i) {
    std::printf("%s\n", argv[i]);
    if (std::strncmp(argv[i], "exit=", 5) == 0) status = std::atoi(argv[i] + 5);
  }
  return status;
}
