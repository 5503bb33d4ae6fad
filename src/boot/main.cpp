#include <cstdio>
#include <cstring>

#include "boot/metadata.h"
#include "vesk/threads/exit.h"
#include "vesk/threads/ident.h"

int main(int argc, char** argv) {
  vesk::threads::mark_main_thread();
  // Threads and request threads finish their work before static objects go away.
  struct ExitSequence {
    ~ExitSequence() { vesk::threads::run_exit_sequence(); }
  } exit_sequence;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", boot::kAppName, boot::kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "usage: brenvik --version\n");
  return 2;
}
