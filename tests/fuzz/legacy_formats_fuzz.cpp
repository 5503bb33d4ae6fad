// libFuzzer target: what earlier versions left behind, as damaged or hostile as the fuzzer can
// make it: stored objects of the formats "legacy" and "simple" (their metadata and body both
// fuzzed) decoded by decode_iter_legacy() and read to the end (ECB decryption with its padding
// rules, zlib and bzip2), and the settings file "settings.xml" and jobs file "backups.xml" of
// the importer. Imported jobs are also written as this version writes them and read back, which
// must give the same jobs.
//
// Input layout: byte 0 picks the input (its value modulo 3: stored object, settings.xml,
// backups.xml), byte 1 the size of the pieces an object's body is handed out in (1 to 256
// bytes). For an object follow its metadata as lines "name=value" (a line without "=" is a name
// with an empty value) up to an empty line, then its body; for the files, their text. The
// password store knows kPassword; kLegacyKey is the importer's legacy key; nobody is ever asked.
// Any error of the program's hierarchy is a fine outcome; a crash, a sanitizer report, a hang or
// another exception is a finding.
//
// Build: see CMakeLists.txt (BRENVIK_FUZZ), then cmake --build build/fuzz --target
//        legacy_formats_fuzz
// Run:   build/fuzz/legacy_formats_fuzz -max_total_time=300 -max_len=8192 -timeout=10
//          -rss_limit_mb=2048 -dict=tests/fuzz/legacy_formats.dict /tmp/corpus
//          tests/fuzz/corpus/legacy_formats
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/backups_xml.h"
#include "compat/settings_xml.h"
#include "fsmap/rules.h"
#include "vesk/aws/s3fs/legacy.h"
#include "object_input.h"
#include "vesk/aws/s3fs/metadata.h"
#include "vesk/errors.h"
#include "vesk/iterstreams/chunks.h"

namespace {

using vesk::aws::s3fs::Metadata;

constexpr const char* kLegacyKey = "fuzz legacy key";

void decode_object(std::string_view input, size_t piece) {
  const Metadata metadata = fuzz_input::read_metadata(input);
  std::vector<vesk::iterstreams::Bytes> pieces;
  for (size_t at = 0; at < input.size(); at += piece) pieces.emplace_back(input.substr(at, piece));
  auto chunks = vesk::aws::s3fs::decode_iter_legacy(vesk::iterstreams::chunks_of(std::move(pieces)),
                                                    metadata);
  size_t total = 0;
  while (auto chunk = chunks->next()) {
    total += chunk->size();
    if (total > fuzz_input::kReadLimit) break;
  }
}

void import_settings(std::string_view xml) {
  const nlohmann::json settings = compat::import_settings_xml(xml, kLegacyKey, /*ask=*/false);
  // The record is complete and holds texts where texts belong.
  if (!settings.at("s3_cred").at("id").is_string()) __builtin_trap();
}

void import_jobs(std::string_view xml) {
  const fsmap::BackupJobs jobs = compat::import_backups_xml(xml);
  if (fsmap::jobs_from_json(fsmap::jobs_to_json(jobs)) != jobs) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz_input::know_password();
  const int kind = data[0] % 3;
  const size_t piece = 1 + data[1];
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    switch (kind) {
      case 0:
        decode_object(input, piece);
        break;
      case 1:
        import_settings(input);
        break;
      default:
        import_jobs(input);
        break;
    }
  } catch (const vesk::Error&) {
    // Refused: damaged, not of the format, or not readable with the known passwords.
  }
  return 0;
}
