// The POSIX system operations under a real image: ranges below 4 GiB, section protections that
// the hardware enforces, discardable sections that are gone, and entry points that can't run.
#include "host/loader/posix_system.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "host/loader/loader_fixture.h"
#include "host/loader/process_loader.h"
#include "vesk/errors.h"

namespace loader_test {
namespace {

using host::loader::PosixSystem;

constexpr std::uint32_t kRo = 0x1000, kRw = 0x2000, kDisc = 0x3000;

Bytes real_image(std::uint32_t entry_point = 0) {
  PeBuilder pe;
  pe.image_base = 0x00400000;
  pe.entry_point = entry_point;
  Blob edata(kRo);
  pe.directories[0] = write_exports(edata, simple_exports(1));
  pe.add(".rdata", edata, kRo, kRData);
  pe.add(".data", kRw, kData, Bytes(0x20, std::byte{0x5A}));
  pe.add(".reloc", kDisc, kDiscard, Bytes(0x10, std::byte{1}));
  return pe.build();
}

// Runs `touch` in a child process; true when the child died of a segmentation fault.
bool faults(const std::function<void()>& touch) {
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGSEGV, SIG_DFL);  // die of it, even under the address sanitizer's handler
    touch();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

volatile std::byte* at(Address address) {
  return reinterpret_cast<volatile std::byte*>(std::uintptr_t{address});
}

TEST(PosixSystemTest, AnImageLoadsIntoRealMemoryWithItsProtections) {
  PosixSystem system;
  Loader loader(system);
  Module& m = loader.load("real.dll", real_image());
  EXPECT_LT(std::uint64_t{m.base()} + m.size(), 1ull << 32);
  EXPECT_EQ(loader.find_export(m, "fn0"), m.base() + kCodeRva);
  EXPECT_EQ(std::to_integer<int>(*at(m.base() + kRw)), 0x5A);
  *at(m.base() + kRw) = std::byte{1};  // read-write stays writable

  EXPECT_FALSE(faults([&] { (void)*at(m.base() + kRo); }));
  EXPECT_TRUE(faults([&] { *at(m.base() + kRo) = std::byte{0}; }));  // read-only
  EXPECT_TRUE(faults([&] { (void)*at(m.base() + kDisc); }));         // decommitted
  EXPECT_FALSE(faults([&] { *at(m.base()) = std::byte{'M'}; }));     // headers stay RW
  EXPECT_TRUE(loader.release(&m));
}

TEST(PosixSystemTest, ImagesWithAnEntryPointFailCleanly) {
  PosixSystem system;
  Loader loader(system);
  EXPECT_THROW(loader.load("entry.dll", real_image(kRo)), host::loader::LoadError);
  EXPECT_TRUE(loader.modules().empty());
  // The range was released: the preferred base can be had again.
  EXPECT_EQ(loader.load("real.dll", real_image()).base(), 0x00400000u);
}

TEST(PosixSystemTest, LibrariesComeFromResourcesOnly) {
  const Bytes library = exporting_image(simple_exports(2), 0x00500000);
  PosixSystem system([&](std::string_view name) -> std::optional<std::span<const std::byte>> {
    if (host::loader::compare_ignoring_case(name, "lib.dll") == 0) return library;
    return std::nullopt;
  });
  Loader loader(system);
  Module& user = loader.load("user.dll", importing_image({{"LIB.dll", {by_name("Fn1")}}}));
  EXPECT_EQ(user.dependencies().size(), 1u);
  try {
    loader.load("other.dll",
                importing_image({{"kernel32.dll", {by_name("Sleep")}}}, nullptr, 0x00600000));
    ADD_FAILURE() << "loaded";
  } catch (const host::loader::LoadError& e) {
    EXPECT_EQ(e.code(), host::loader::kErrorModNotFound);
  }
}

TEST(ProcessLoaderTest, IsSetUpOnceAndSharedAfterwards) {
  EXPECT_THROW(host::loader::process_loader(), vesk::ConsistencyError);
  Loader& loader = host::loader::init_process_loader({});
  EXPECT_EQ(&host::loader::process_loader(), &loader);
  EXPECT_THROW(host::loader::init_process_loader({}), vesk::ConsistencyError);
}

}  // namespace
}  // namespace loader_test
