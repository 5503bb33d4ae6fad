/*
 * Turns an export key into an absolute address by reading the export directory out of the mapped
 * image. ExportTable::find reduces either kind of key to an index into the address table, after
 * which both take the same range and forwarder checks. An ordinal gets there by subtraction, a
 * name through build_names on the first use and index_of. The sorted names are views into the
 * image, so a table must stay with one image and not be searched once that image is unmapped.
 */
#include "host/loader/exports.h"

#include <algorithm>

#include "host/loader/load_error.h"
#include "host/loader/pe_headers.h"

namespace host::loader {
namespace {

// Works on unsigned values so that bytes from 0x80 up don't turn negative; they pass through
// unchanged.
unsigned char lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

int compare_ignoring_case(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]) ? -1 : 1;
  }
  // Equal up to the shorter length, so the shorter text sorts first: "abc" comes before "ABCD".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<Address> ExportTable::find(const MappedImage& image, std::uint32_t nt_offset,
                                         ExportKey key) {
  const pe::DataDirectory dir = pe::data_directory(image, nt_offset, pe::kDirectoryExport);
  if (dir.size == 0) return std::nullopt;
  // The fixed header is read below even when the entry declares a smaller size, so the larger of
  // the two has to fit.
  if (!image.fits(dir.rva, std::max(dir.size, pe::kExportDirectorySize))) {
    throw_bad_format("export directory outside the image");
  }
  const std::uint64_t at = dir.rva;
  const std::uint32_t functions = image.u32(at + pe::kExpNumberOfFunctions, "export directory");
  const std::uint32_t names = image.u32(at + pe::kExpNumberOfNames, "export directory");
  if (functions == 0 || names == 0) return std::nullopt;

  std::uint32_t index = 0;
  if (const auto* ordinal = std::get_if<std::uint16_t>(&key)) {
    const std::uint32_t base = image.u32(at + pe::kExpBase, "export directory");
    index = std::uint32_t{*ordinal} - base;  // an ordinal below Base gives a huge index
  } else {
    if (!names_) {
      build_names(image, image.u32(at + pe::kExpAddressOfNames, "export directory"),
                  image.u32(at + pe::kExpAddressOfNameOrdinals, "export directory"), names);
    }
    auto found = index_of(std::get<std::string_view>(key));
    if (!found) return std::nullopt;
    index = *found;
  }
  // Values from the name ordinal array already count from 0, so Base is subtracted for ordinal
  // keys alone: with Base 5, ordinal 7 is index 2.
  if (index >= functions) return std::nullopt;
  const std::uint32_t table = image.u32(at + pe::kExpAddressOfFunctions, "export directory");
  const std::uint32_t rva = image.u32(std::uint64_t{table} + 4ull * index, "export address table");
  // A forwarder: the "address" is the text "library.name" inside the export directory.
  if (rva >= dir.rva && rva - dir.rva < dir.size) return std::nullopt;
  if (rva >= image.size()) throw_bad_format("exported address lies outside the image");
  return image.base() + rva;
}

void ExportTable::build_names(const MappedImage& image, std::uint32_t names_rva,
                              std::uint32_t ordinals_rva, std::uint32_t count) {
  // Checked before the reserve below, so that a corrupt count can't ask for more entries than the
  // image has room for.
  if (!image.fits(names_rva, 4ull * count) || !image.fits(ordinals_rva, 2ull * count)) {
    throw_bad_format("export name arrays outside the image");
  }
  // Filled locally and moved into names_ at the end: if a bad name throws midway, the next lookup
  // starts afresh instead of searching half a table.
  std::vector<Name> table;
  table.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t name = image.u32(std::uint64_t{names_rva} + 4ull * i, "export names");
    table.push_back({image.c_string(name, "export name"),
                     image.u16(std::uint64_t{ordinals_rva} + 2ull * i, "export ordinals")});
  }
  std::sort(table.begin(), table.end(),
            [](const Name& a, const Name& b) { return compare_ignoring_case(a.name, b.name) < 0; });
  names_ = std::move(table);
}

std::optional<std::uint32_t> ExportTable::index_of(std::string_view name) const {
  auto it = std::lower_bound(names_->begin(), names_->end(), name, [](const Name& a, auto key) {
    return compare_ignoring_case(a.name, key) < 0;
  });
  // The bisection stops at the first name not less than the key, which may be a different name,
  // hence the second comparison.
  if (it == names_->end() || compare_ignoring_case(it->name, name) != 0) return std::nullopt;
  return it->index;
}

}  // namespace host::loader
