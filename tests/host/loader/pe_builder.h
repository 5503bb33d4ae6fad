// Builds PE32 (x86) DLL file images as bytes for loader tests, seeds and fuzzing. Every field the
// loader reads can be set, including to wrong values: a test breaks exactly one thing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loader_test {

using Bytes = std::vector<std::byte>;

// Little-endian, and bits above the low 16 are dropped. The buffer grows with zero bytes when the
// write ends past it, so fields can be written in any order and at any offset.
inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = std::byte(v & 0xFF);
  b[at + 1] = std::byte((v >> 8) & 0xFF);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// Unlike the put functions this never grows the buffer: at() throws std::out_of_range when fewer
// than four bytes are left.
inline std::uint32_t get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::to_integer<std::uint32_t>(b.at(at + i));
  return v;
}

// Data laid out at a known RVA: each append returns the RVA of what it wrote.
class Blob {
 public:
  // `rva` is the address of the first byte, so a blob at 0x1000 holding 40 bytes ends at 0x1028.
  // The section that takes its bytes must be added at the same RVA, or the addresses stored inside
  // will be off.
  explicit Blob(std::uint32_t rva) : rva_(rva) {}
  std::uint32_t end() const { return rva_ + static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t u16(std::uint32_t v) {
    return put(2, [&](std::size_t at) { put16(bytes_, at, v); });
  }
  std::uint32_t u32(std::uint32_t v) {
    return put(4, [&](std::size_t at) { put32(bytes_, at, v); });
  }
  std::uint32_t text(std::string_view s) {
    const std::uint32_t at = end();
    for (char c : s) bytes_.push_back(std::byte(c));
    bytes_.push_back(std::byte{0});
    return at;
  }
  // Also used to reserve space whose contents are patched in later, once the RVAs to store there
  // are known.
  std::uint32_t zeros(std::size_t n) {
    const std::uint32_t at = end();
    bytes_.resize(bytes_.size() + n);
    return at;
  }
  // Counts from the start of the blob, so the RVA is aligned only if rva_ is a multiple of n. With
  // 55 bytes, align(4) adds 1; with 56 the outer % makes it add 0 instead of 4.
  void align(std::size_t n) { zeros((n - bytes_.size() % n) % n); }
  // The RVA must not be below rva_, because the unsigned difference would wrap to a huge offset.
  void patch16(std::uint32_t rva, std::uint32_t v) { put16(bytes_, rva - rva_, v); }
  void patch32(std::uint32_t rva, std::uint32_t v) { put32(bytes_, rva - rva_, v); }
  const Bytes& bytes() const { return bytes_; }

 private:
  template <typename F>
  std::uint32_t put(std::size_t n, F write) {
    // Taken before write() runs, since writing grows bytes_ and moves end().
    const std::uint32_t at = end();
    write(bytes_.size());
    bytes_.resize(std::max(bytes_.size(), static_cast<std::size_t>(at - rva_ + n)));
    return at;
  }
  std::uint32_t rva_;
  Bytes bytes_;
};

struct Directory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// One import: by name (with its hint) or by ordinal.
struct Import {
  std::string name;
  // When set, it wins over the name, which write_imports() then leaves out.
  std::optional<std::uint16_t> ordinal;
  std::uint16_t hint = 0;
};
inline Import by_name(std::string name) {
  return {std::move(name), std::nullopt, 0};
}
inline Import by_ordinal(std::uint16_t n) {
  return {"", n, 0};
}

struct ImportLibrary {
  std::string name;
  std::vector<Import> imports;
  bool lookup_table = true;  // false: FirstThunk only (OriginalFirstThunk 0)
};

// Writes an import directory: descriptors closed by a zero one, thunk arrays, hint/name entries.
// `address_tables` receives each library's FirstThunk RVA.
inline Directory write_imports(Blob& blob, const std::vector<ImportLibrary>& libraries,
                               std::vector<std::uint32_t>* address_tables = nullptr) {
  // One descriptor of 20 bytes per library plus one more that stays zero and closes the list; two
  // libraries reserve 60 bytes. They are filled in last, when the RVAs of the tables and names are
  // known.
  const std::uint32_t dir = blob.zeros(20 * (libraries.size() + 1));
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    const ImportLibrary& lib = libraries[i];
    // Gathered before any table is written, because each hint/name entry must already have its
    // RVA.
    std::vector<std::uint32_t> entries;
    for (const Import& imp : lib.imports) {
      if (imp.ordinal) {
        // The top bit marks an import by ordinal: ordinal 6 is stored as 0x80000006.
        entries.push_back(0x80000000u | *imp.ordinal);
      } else {
        blob.align(2);
        const std::uint32_t at = blob.u16(imp.hint);
        blob.text(imp.name);
        entries.push_back(at);
      }
    }
    // Writes one zero-terminated thunk array. It runs once for the lookup table and again for the
    // address table, so both start with the same entries and the names stay readable after the
    // loader has overwritten the address table.
    auto table = [&] {
      blob.align(4);
      const std::uint32_t at = blob.end();
      for (std::uint32_t e : entries) blob.u32(e);
      blob.u32(0);
      return at;
    };
    // With no lookup table the field is 0, and the loader has to read the names from the address
    // table before it binds each slot.
    const std::uint32_t lookup = lib.lookup_table ? table() : 0;
    const std::uint32_t first = table();
    const std::uint32_t name = blob.text(lib.name);
    const std::uint32_t desc = dir + 20 * static_cast<std::uint32_t>(i);
    blob.patch32(desc, lookup);
    blob.patch32(desc + 12, name);
    blob.patch32(desc + 16, first);
    // Appended in the order of `libraries` without clearing the vector first.
    if (address_tables) address_tables->push_back(first);
  }
  return {dir, blob.end() - dir};
}

// A function's ordinal is base plus its index, so with base 5 the function at index 1 has ordinal
// 6. The names carry the index, not the ordinal.
struct ExportSpec {
  std::uint32_t base = 1;
  std::vector<std::uint32_t> functions;                      // RVAs, by index
  // Written in the order given; write_exports() does not sort them.
  std::vector<std::pair<std::string, std::uint16_t>> names;  // name → index, in table order
  // A forwarder replaces the RVA in `functions` at the same index, so that index must exist there;
  // one beyond the end is ignored.
  std::map<std::uint32_t, std::string> forwarders;           // index → "lib.name"
};

// Writes an export directory; its size covers the forwarder strings, as linkers lay them out.
inline Directory write_exports(Blob& blob, const ExportSpec& spec) {
  // The 40-byte directory is reserved first and filled in at the end, like the import descriptors.
  const std::uint32_t dir = blob.zeros(40);
  blob.patch32(dir + 12, blob.text("test.dll"));
  blob.align(4);
  const std::uint32_t functions = blob.zeros(4 * spec.functions.size());
  blob.align(4);
  const std::uint32_t names = blob.zeros(4 * spec.names.size());
  const std::uint32_t ordinals = blob.zeros(2 * spec.names.size() + 2);
  for (std::size_t i = 0; i < spec.functions.size(); ++i) {
    // The forwarder string is appended here, before the directory's size is computed, so its RVA
    // falls inside the directory. That is what tells a forwarder from the address of a function.
    auto fwd = spec.forwarders.find(static_cast<std::uint32_t>(i));
    const std::uint32_t rva =
        fwd == spec.forwarders.end() ? spec.functions[i] : blob.text(fwd->second);
    blob.patch32(functions + 4 * static_cast<std::uint32_t>(i), rva);
  }
  for (std::size_t i = 0; i < spec.names.size(); ++i) {
    const auto at = static_cast<std::uint32_t>(i);
    // Entry i of the name table belongs to entry i of the ordinal table, so both are written in
    // the same step.
    blob.patch32(names + 4 * at, blob.text(spec.names[i].first));
    blob.patch16(ordinals + 2 * at, spec.names[i].second);
  }
  blob.patch32(dir + 16, spec.base);
  blob.patch32(dir + 20, static_cast<std::uint32_t>(spec.functions.size()));
  blob.patch32(dir + 24, static_cast<std::uint32_t>(spec.names.size()));
  blob.patch32(dir + 28, functions);
  blob.patch32(dir + 32, names);
  blob.patch32(dir + 36, ordinals);
  return {dir, blob.end() - dir};
}

struct RelocBlock {
  // An explicit size replaces only the block's size field; the entries are still all written, so a
  // block can claim more or less than it holds.
  RelocBlock(std::uint32_t page, std::vector<std::uint16_t> entries,
             std::optional<std::uint32_t> size = std::nullopt)
      : page(page), entries(std::move(entries)), size(size) {}
  std::uint32_t page;
  std::vector<std::uint16_t> entries;  // type << 12 | offset
  std::optional<std::uint32_t> size;   // the block size field; default 8 + 2 * entries
};
// Type 3 goes in the top four bits: offset 0x123 gives 0x3123. The offset must be below 0x1000, or
// it runs into the type.
inline std::uint16_t highlow(std::uint16_t offset) {
  return 0x3000 | offset;
}
// Type 0, a padding entry that relocates nothing.
inline std::uint16_t absolute(std::uint16_t offset) {
  return offset;
}

// Writes relocation blocks back to back; the directory's size covers exactly these.
inline Directory write_relocs(Blob& blob, const std::vector<RelocBlock>& blocks) {
  const std::uint32_t dir = blob.end();
  for (const RelocBlock& b : blocks) {
    blob.u32(b.page);
    // Eight bytes of header plus two per entry, so two entries give 12. No padding is added: an
    // odd number of entries leaves the next block off a 4-byte boundary unless the caller adds an
    // absolute() entry.
    blob.u32(b.size.value_or(8 + 2 * static_cast<std::uint32_t>(b.entries.size())));
    for (std::uint16_t e : b.entries) blob.u16(e);
  }
  return {dir, blob.end() - dir};
}

// Section flags.
inline constexpr std::uint32_t kCode = 0x60000020;     // code, execute, read
inline constexpr std::uint32_t kData = 0xC0000040;     // initialized data, read, write
inline constexpr std::uint32_t kRData = 0x40000040;    // initialized data, read
inline constexpr std::uint32_t kDiscard = 0x42000040;  // read, discardable (.reloc)

struct SectionSpec {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t flags = kData;
  Bytes raw;
  std::uint32_t virtual_size = 0;            // 0: the raw size
  std::optional<std::uint32_t> raw_pointer;  // default: laid out after the headers
  std::optional<std::uint32_t> raw_size;     // default: raw.size()
};

class PeBuilder {
 public:
  std::uint32_t lfanew = 0x40;
  std::uint16_t magic = 0x10B;
  // Decides where the section table starts, but not what is written before it: the header fields
  // and all 16 directories are put down regardless. With 96 the section table lands on top of the
  // directories.
  std::uint16_t size_of_optional_header = 224;
  std::uint32_t image_base = 0x10000000;
  std::uint32_t section_alignment = 0x1000;
  std::uint32_t file_alignment = 0x200;
  std::uint32_t size_of_headers = 0x400;
  std::optional<std::uint32_t> size_of_image;  // default: end of the last section, aligned
  std::uint32_t entry_point = 0;
  std::uint32_t size_of_initialized_data = 0x1000;
  std::uint32_t size_of_uninitialized_data = 0;
  std::array<Directory, 16> directories{};
  std::vector<SectionSpec> sections;

  // The reference is good only until the next add(), which may move the vector's elements.
  SectionSpec& add(std::string name, std::uint32_t rva, std::uint32_t flags, Bytes raw = {}) {
    SectionSpec& s = sections.emplace_back();
    s.name = std::move(name);
    s.rva = rva;
    s.flags = flags;
    s.raw = std::move(raw);
    return s;
  }
  // Adds a section from a blob laid out at its RVA.
  SectionSpec& add(std::string name, const Blob& blob, std::uint32_t rva, std::uint32_t flags) {
    return add(std::move(name), rva, flags, blob.bytes());
  }

  // Each section counts for at least one section_alignment, and the result is rounded up. A last
  // section at 0x3000 with a few bytes gives 0x4000.
  std::uint32_t image_size() const {
    if (size_of_image) return *size_of_image;
    std::uint32_t end = size_of_headers;
    for (const auto& s : sections) {
      end = std::max<std::uint32_t>(
          end,
          s.rva + std::max<std::uint32_t>({s.virtual_size, static_cast<std::uint32_t>(s.raw.size()),
                                           section_alignment}));
    }
    // Keeps the division below valid when a test sets the alignment to 0.
    const std::uint32_t a = std::max<std::uint32_t>(section_alignment, 1);
    return (end + a - 1) / a * a;
  }

  Bytes build() const {
    // At least 0x40 bytes, the size of the DOS header, however small size_of_headers is. Later
    // writes extend the buffer as needed.
    Bytes b(std::max<std::size_t>(size_of_headers, 0x40));
    put16(b, 0, 0x5A4D);
    put32(b, 0x3C, lfanew);
    put32(b, lfanew, 0x00004550);
    const std::size_t fh = lfanew + 4;
    put16(b, fh, 0x14C);
    put16(b, fh + 2, static_cast<std::uint32_t>(sections.size()));
    put16(b, fh + 16, size_of_optional_header);
    put16(b, fh + 18, 0x2102);
    const std::size_t opt = fh + 20;
    put16(b, opt, magic);
    put32(b, opt + 8, size_of_initialized_data);
    put32(b, opt + 12, size_of_uninitialized_data);
    put32(b, opt + 16, entry_point);
    put32(b, opt + 28, image_base);
    put32(b, opt + 32, section_alignment);
    put32(b, opt + 36, file_alignment);
    put32(b, opt + 56, image_size());
    put32(b, opt + 60, size_of_headers);
    // The number of directories. They start at offset 96 and take 8 bytes each, so they end at
    // 224, the default optional header size.
    put32(b, opt + 92, 16);
    for (std::size_t i = 0; i < 16; ++i) {
      put32(b, opt + 96 + 8 * i, directories[i].rva);
      put32(b, opt + 100 + 8 * i, directories[i].size);
    }
    std::size_t table = opt + size_of_optional_header;
    b.resize(std::max(b.size(), table + 40 * sections.size()));  // a table past the headers too
    // Raw data starts after the headers and the section table, whichever ends later. By default
    // the first section goes to 0x400, and 0x55 bytes there are rounded up to 0x200, which puts
    // the next at 0x600.
    std::size_t file_end = std::max<std::size_t>(b.size(), size_of_headers);
    b.resize(file_end);
    for (const SectionSpec& s : sections) {
      const std::size_t pointer = s.raw_pointer.value_or(s.raw.empty() ? 0 : file_end);
      // With an explicit raw_pointer the bytes are not placed in the file at all; only the section
      // header refers to that position.
      if (!s.raw.empty() && !s.raw_pointer) {
        file_end += (s.raw.size() + file_alignment - 1) / file_alignment * file_alignment;
        b.resize(std::max(b.size(), file_end));
        std::copy(s.raw.begin(), s.raw.end(), b.begin() + pointer);
      }
      // A section name has eight bytes: longer names are cut, and one of exactly eight has no NUL.
      for (std::size_t i = 0; i < 8 && i < s.name.size(); ++i) b[table + i] = std::byte(s.name[i]);
      put32(b, table + 8,
            s.virtual_size ? s.virtual_size : static_cast<std::uint32_t>(s.raw.size()));
      put32(b, table + 12, s.rva);
      // An override changes this field only, not how many bytes were copied above.
      put32(b, table + 16, s.raw_size.value_or(static_cast<std::uint32_t>(s.raw.size())));
      put32(b, table + 20, static_cast<std::uint32_t>(pointer));
      put32(b, table + 36, s.flags);
      table += 40;
    }
    return b;
  }
};

}  // namespace loader_test
