#include <cstdio>
#include <cstring>

#include "boot/metadata.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", boot::kAppName, boot::kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "usage: brenvik --version\n");
  return 2;
}
