// Build tool: writes the resource bundle that the executable carries.
//
//   brenvik_pack OUT --stages NAME[,NAME...] [--unbuffered] ENTRY=FILE...
//
// The bundle holds the start-up list "CODE" (the boot stages in the given order; --unbuffered
// sets its flag word) and each FILE under its ENTRY name. Exit status 1, with the reason on
// standard error, when a file can't be read or the bundle can't be written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/bundle.h"
#include "host/startup.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw std::runtime_error("usage: brenvik_pack OUT --stages LIST ENTRY=FILE...");
    const std::string out_path = argv[1];
    host::StartupList list;
    std::vector<host::BundleEntry> entries;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--stages" && i + 1 < argc) {
        list.stages = split(argv[++i], ',');
      } else if (arg == "--unbuffered") {
        list.flags = 1;
      } else if (std::size_t eq = arg.find('='); eq != std::string::npos && eq > 0) {
        entries.push_back({arg.substr(0, eq), read_all(arg.substr(eq + 1))});
      } else {
        throw std::runtime_error("can't read the argument " + arg);
      }
    }
    if (list.stages.empty()) throw std::runtime_error("--stages is missing");
    entries.insert(entries.begin(), {"CODE", host::write_startup_list(list)});
    const std::string bundle = host::pack_bundle(entries);
    const std::string temp = out_path + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(bundle.data(), static_cast<std::streamsize>(bundle.size()));
      if (!out.flush()) throw std::runtime_error("can't write " + temp);
    }
    if (std::rename(temp.c_str(), out_path.c_str()) != 0) {
      throw std::runtime_error("can't write " + out_path);
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "brenvik_pack: " << e.what() << "\n";
    return 1;
  }
}
