// Export lookups: by name without regard to case, by ordinal relative to Base, with forwarders
// and libraries without names refused.
#include <gtest/gtest.h>

#include "host/loader/loader_fixture.h"

namespace loader_test {
namespace {

constexpr Address kBase = 0x10000000;

struct Lookup {
  const char* name;
  std::variant<std::uint16_t, std::string> key;
  std::optional<std::uint32_t> rva;  // of the expected address; nothing: not found
};

std::optional<Address> find(Loader& loader, Module& m, const Lookup& l) {
  if (const auto* ordinal = std::get_if<std::uint16_t>(&l.key)) {
    return loader.find_export(m, *ordinal);
  }
  return loader.find_export(m, std::string_view(std::get<std::string>(l.key)));
}

void check_lookups(Loader& loader, Module& m, std::initializer_list<Lookup> lookups) {
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    const std::optional<Address> expected =
        l.rva ? std::optional<Address>(m.base() + *l.rva) : std::nullopt;
    EXPECT_EQ(find(loader, m, l), expected);
  }
}

TEST_F(LoaderTest, ExportsAreFoundByNameAndOrdinal) {
  ExportSpec spec;
  spec.base = 10;
  spec.functions = {kCodeRva, kCodeRva + 0x10, kCodeRva + 0x20, kCodeRva + 0x30};
  // Unsorted, and in mixed case: the loader sorts its own table.
  spec.names = {{"Py_Initialize", 2}, {"PyArg_Parse", 0}, {"_private", 3}, {"Zeta", 1}};
  Module& m = loader.load("lib.dll", exporting_image(spec, kBase));
  check_lookups(loader, m,
                {{"exact name", std::string("Py_Initialize"), kCodeRva + 0x20},
                 {"lower case finds it too", std::string("py_initialize"), kCodeRva + 0x20},
                 {"upper case", std::string("PYARG_PARSE"), kCodeRva},
                 {"underscore sorts after letters", std::string("_PRIVATE"), kCodeRva + 0x30},
                 {"last name", std::string("zeta"), kCodeRva + 0x10},
                 {"unknown name", std::string("Py_Finalize"), std::nullopt},
                 {"prefix of a name", std::string("Py_"), std::nullopt},
                 {"empty name", std::string(""), std::nullopt},
                 {"ordinal Base is index 0", std::uint16_t{10}, kCodeRva},
                 {"last ordinal", std::uint16_t{13}, kCodeRva + 0x30},
                 {"ordinal past NumberOfFunctions", std::uint16_t{14}, std::nullopt},
                 {"ordinal below Base", std::uint16_t{9}, std::nullopt},
                 {"ordinal 0", std::uint16_t{0}, std::nullopt}});
}

// The name table is read from the image once, on the first lookup by name.
TEST_F(LoaderTest, TheNameTableIsBuiltOnce) {
  Module& m = loader.load("lib.dll", exporting_image(simple_exports(3), kBase));
  EXPECT_EQ(loader.find_export(m, "fn2"), m.base() + kCodeRva + 0x20);
  // Spoil AddressOfNames in memory: later lookups by name don't read it again.
  std::vector<std::byte>& memory = fake.ranges.at(m.base());
  const Bytes spoiled = [] {
    Bytes b;
    put32(b, 0, 0xFFFFFFF0);
    return b;
  }();
  std::copy(spoiled.begin(), spoiled.end(), memory.begin() + kDataRva + 32);
  EXPECT_EQ(loader.find_export(m, "FN0"), m.base() + kCodeRva);
  EXPECT_EQ(loader.find_export(m, "Fn3"), std::nullopt);
}

TEST_F(LoaderTest, ALibraryWithoutNamesFailsEveryLookup) {
  ExportSpec spec;
  spec.functions = {kCodeRva};
  Module& m = loader.load("nameless.dll", exporting_image(spec, kBase));
  check_lookups(
      loader, m,
      {{"ordinal", std::uint16_t{1}, std::nullopt}, {"name", std::string("Fn0"), std::nullopt}});
  EXPECT_EQ(load_failure("user.dll", importing_image({{"nameless.dll", {by_ordinal(1)}}})),
            host::loader::kErrorProcNotFound);
}

TEST_F(LoaderTest, ALibraryWithoutExportsFailsEveryLookup) {
  PeBuilder pe;
  pe.add(".text", kCodeRva, kCode, Bytes(0x10));
  Module& m = loader.load("plain.dll", pe.build());
  check_lookups(
      loader, m,
      {{"ordinal", std::uint16_t{1}, std::nullopt}, {"name", std::string("Fn0"), std::nullopt}});
}

TEST_F(LoaderTest, ForwardedExportsAreRefused) {
  ExportSpec spec = simple_exports(2);
  spec.forwarders[1] = "OTHER.Function";
  Module& m = loader.load("fwd.dll", exporting_image(spec, kBase));
  check_lookups(loader, m,
                {{"plain export", std::string("Fn0"), kCodeRva},
                 {"forwarder by name", std::string("Fn1"), std::nullopt},
                 {"forwarder by ordinal", std::uint16_t{2}, std::nullopt}});
  EXPECT_EQ(load_failure("user.dll", importing_image({{"fwd.dll", {by_name("Fn1")}}})),
            host::loader::kErrorProcNotFound);
}

// The export table is read when asked, so its faults show at lookup time.
TEST_F(LoaderTest, MalformedExportTablesAreRefused) {
  struct Case {
    const char* name;
    std::uint32_t field;  // offset in the export directory
    std::uint32_t value;
  };
  const Case cases[] = {
      {"names array outside the image", 32, 0x00FFFFF0},
      {"ordinals array outside the image", 36, 0x00FFFFF0},
      {"function array outside the image", 28, 0x00FFFFF0},
      {"NumberOfNames past the image", 24, 0x01000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    Loader local(system);
    ExportSpec spec = simple_exports(2);
    Bytes image = exporting_image(spec, kBase);
    put32(image, 0x400 + c.field, c.value);  // .edata's raw data follows the headers
    Module& m = local.load("bad.dll", image);
    try {
      local.find_export(m, "Fn1");
      ADD_FAILURE() << "no error";
    } catch (const LoadError& e) {
      EXPECT_EQ(e.code(), host::loader::kErrorBadFormat);
    }
  }
}

TEST_F(LoaderTest, ExportNamesWithoutTerminatorAreRefused) {
  Blob edata(kDataRva);
  const Directory dir = write_exports(edata, simple_exports(1));
  Bytes raw = edata.bytes();
  raw.resize(0x1000, std::byte{'x'});  // the image ends in 'x' bytes
  // The only name now starts 4 bytes before the end of the image.
  const std::uint32_t names_array = get32(raw, dir.rva - kDataRva + 32);
  put32(raw, names_array - kDataRva, kDataRva + 0x1000 - 4);
  PeBuilder pe;
  pe.directories[0] = dir;
  pe.add(".edata", kDataRva, kRData, raw);  // the last section: the image ends with it
  Module& m = loader.load("bad.dll", pe.build());
  EXPECT_THROW(loader.find_export(m, "Fn0"), LoadError);
}

// A name running into pages without read access is refused without reading them (the fake
// poisons those pages for the address sanitizer).
TEST_F(LoaderTest, ExportNamesRunningIntoUnreadablePagesAreRefused) {
  Blob edata(kDataRva);
  const Directory dir = write_exports(edata, simple_exports(1));
  Bytes raw = edata.bytes();
  raw.resize(0x1000, std::byte{'x'});
  put32(raw, get32(raw, dir.rva - kDataRva + 32) - kDataRva, kDataRva + 0x1000 - 4);
  PeBuilder pe;
  pe.directories[0] = dir;
  pe.add(".edata", kDataRva, kRData, raw);
  pe.add(".text", kCodeRva, 0x20000020, Bytes(0x10, std::byte{'x'}));  // execute only
  Module& m = loader.load("bad.dll", pe.build());
  EXPECT_THROW(loader.find_export(m, "Fn0"), LoadError);
}

}  // namespace
}  // namespace loader_test
