// A copy of the built program whose resource bundle was changed (tests only): the bundle's
// section is dumped, edited and written into the copy with objcopy, which keeps everything else
// of the executable as it was.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace boot_tests {

inline std::string copy_with_bundle(const std::string& program, const std::string& copy,
                                    const std::function<void(std::string&)>& edit) {
  const std::string section = copy + ".section";
  if (std::system(("objcopy --dump-section .brenvik_bundle=" + section + " " + program).c_str()) !=
      0) {
    throw std::runtime_error("objcopy can't read the bundle of " + program);
  }
  std::string bytes;
  {
    std::ifstream in(section, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
  }
  edit(bytes);
  std::ofstream(section, std::ios::binary | std::ios::trunc) << bytes;
  if (std::system(
          ("objcopy --update-section .brenvik_bundle=" + section + " " + program + " " + copy)
              .c_str()) != 0) {
    throw std::runtime_error("objcopy can't write " + copy);
  }
  std::remove(section.c_str());
  ::chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace boot_tests
