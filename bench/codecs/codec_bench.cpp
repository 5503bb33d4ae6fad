// Encodes or decodes one file through the stored-object codecs, as an upload or a restore does:
//
//   codec_bench encode IN OUT META [PASSWORD]   bzip2 level 9 + AES-256-CFB8 ("bnvk-v2");
//                                               the metadata goes to META, one "key=value" a line
//   codec_bench decode IN OUT META [PASSWORD]   the reverse, with the metadata read from META
//
// The encoder spools the whole body first (as before an upload) and then copies it to OUT; the
// decoder streams IN through decode_iter into OUT. Run by bench/codecs/run.sh.
#include <iostream>
#include <string>

#include "platform/env.h"
#include "vesk/aws/s3fs/codecs.h"
#include "vesk/iterstreams/file_stream.h"
#include "vesk/iterstreams/iter.h"
#include "vesk/passwords/passwords.h"

namespace {

using vesk::aws::s3fs::Metadata;
using vesk::iterstreams::FileStream;

std::unique_ptr<FileStream> open_read(const std::string& path) {
  return FileStream::open(path, platform::OpenOptions{});
}

std::unique_ptr<FileStream> open_write(const std::string& path) {
  platform::OpenOptions options;
  options.read = false;
  options.write = true;
  options.create = true;
  options.truncate = true;
  return FileStream::open(path, options);
}

void encode(const std::string& in, const std::string& out, const std::string& meta,
            const std::string& password) {
  auto encoded = vesk::aws::s3fs::encode_stream(open_read(in), {true, true, password});
  auto target = open_write(out);
  vesk::iterstreams::write_iter(*target, vesk::iterstreams::read_iter(encoded.stream));
  std::string lines;
  for (const auto& [key, value] : encoded.metadata) lines += key + "=" + value + "\n";
  open_write(meta)->write(lines);
}

void decode(const std::string& in, const std::string& out, const std::string& meta,
            const std::string& password) {
  Metadata metadata;
  auto lines = open_read(meta);
  for (std::string line = lines->readline(); !line.empty(); line = lines->readline()) {
    const size_t eq = line.find('=');
    if (line.back() == '\n') line.pop_back();
    metadata[line.substr(0, eq)] = line.substr(eq + 1);
  }
  vesk::passwords::Passwords::get()->remember(password);
  auto target = open_write(out);
  vesk::iterstreams::write_iter(
      *target, vesk::aws::s3fs::decode_iter(vesk::iterstreams::read_iter(open_read(in)), metadata));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::string(argv[1]) != "encode" && std::string(argv[1]) != "decode")) {
    std::cerr << "usage: codec_bench encode|decode IN OUT META [PASSWORD]\n";
    return 2;
  }
  const std::string password = argc > 5 ? argv[5] : "bench password";
  try {
    if (std::string(argv[1]) == "encode") {
      encode(argv[2], argv[3], argv[4], password);
    } else {
      decode(argv[2], argv[3], argv[4], password);
    }
  } catch (const std::exception& e) {
    std::cerr << "codec_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
