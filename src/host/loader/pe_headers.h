// The layout of a PE32 (32-bit, x86) image's headers, and the check of an input image's headers
// before anything is reserved for it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/loader/byte_view.h"

namespace host::loader::pe {

// Offsets of the fields the loader reads, each from the start of its structure.
inline constexpr std::uint32_t kDosHeaderSize = 0x40;
inline constexpr std::uint32_t kDosNewHeader = 0x3C;       // e_lfanew
inline constexpr std::uint16_t kDosMagic = 0x5A4D;         // "MZ"
inline constexpr std::uint32_t kNtSignature = 0x00004550;  // "PE\0\0"

// NT headers: signature, file header (20 bytes), optional header.
inline constexpr std::uint32_t kNumberOfSections = 6;
inline constexpr std::uint32_t kSizeOfOptionalHeader = 20;
inline constexpr std::uint32_t kOptionalHeader = 24;

// Optional header (PE32).
inline constexpr std::uint16_t kPe32Magic = 0x10B;
inline constexpr std::uint32_t kOptMagic = 0;
inline constexpr std::uint32_t kOptSizeOfInitializedData = 8;
inline constexpr std::uint32_t kOptSizeOfUninitializedData = 12;
inline constexpr std::uint32_t kOptAddressOfEntryPoint = 16;
inline constexpr std::uint32_t kOptImageBase = 28;
inline constexpr std::uint32_t kOptSectionAlignment = 32;
inline constexpr std::uint32_t kOptSizeOfImage = 56;
inline constexpr std::uint32_t kOptSizeOfHeaders = 60;
inline constexpr std::uint32_t kOptDataDirectories = 96;
inline constexpr std::uint32_t kOptFullSize = 224;  // with all 16 data directories

inline constexpr std::uint32_t kDirectoryExport = 0;
inline constexpr std::uint32_t kDirectoryImport = 1;
inline constexpr std::uint32_t kDirectoryBaseReloc = 5;

// Section header, 40 bytes.
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kSecVirtualSize = 8;  // "Misc"
inline constexpr std::uint32_t kSecVirtualAddress = 12;
inline constexpr std::uint32_t kSecSizeOfRawData = 16;
inline constexpr std::uint32_t kSecPointerToRawData = 20;
inline constexpr std::uint32_t kSecCharacteristics = 36;

inline constexpr std::uint32_t kScnInitializedData = 0x40;
inline constexpr std::uint32_t kScnUninitializedData = 0x80;
inline constexpr std::uint32_t kScnDiscardable = 0x02000000;
inline constexpr std::uint32_t kScnNotCached = 0x04000000;
inline constexpr std::uint32_t kScnExecute = 0x20000000;
inline constexpr std::uint32_t kScnRead = 0x40000000;
inline constexpr std::uint32_t kScnWrite = 0x80000000;

// Base relocations and import/export structures.
inline constexpr std::uint32_t kRelocBlockHeader = 8;
inline constexpr std::uint32_t kRelBasedHighLow = 3;
inline constexpr std::uint32_t kImportDescriptorSize = 20;
inline constexpr std::uint32_t kImpOriginalFirstThunk = 0;
inline constexpr std::uint32_t kImpName = 12;
inline constexpr std::uint32_t kImpFirstThunk = 16;
inline constexpr std::uint32_t kExportDirectorySize = 40;
inline constexpr std::uint32_t kExpBase = 16;
inline constexpr std::uint32_t kExpNumberOfFunctions = 20;
inline constexpr std::uint32_t kExpNumberOfNames = 24;
inline constexpr std::uint32_t kExpAddressOfFunctions = 28;
inline constexpr std::uint32_t kExpAddressOfNames = 32;
inline constexpr std::uint32_t kExpAddressOfNameOrdinals = 36;

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct Section {
  std::uint32_t header_offset = 0;  // of its header, from the start of the image
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_pointer = 0;
  std::uint32_t flags = 0;
};

// What the loader uses of an image's headers, read from the input image.
struct Headers {
  std::uint32_t nt_offset = 0;  // e_lfanew
  std::uint32_t image_base = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::uint32_t size_of_uninitialized_data = 0;
  std::vector<Section> sections;  // in table order
};

// Reads and checks the headers of the input image `image`. Throws LoadError (kErrorBadFormat)
// naming the fault for: no MZ or PE signature, headers cut short, an optional header that is not
// a full PE32 one, a section table beyond SizeOfHeaders, SizeOfHeaders beyond the input or
// SizeOfImage, section raw data beyond the input, and sections that reach into the headers, leave
// SizeOfImage or overlap each other.
Headers read_headers(const ByteView& image);

// The extent a section occupies once mapped: at least its virtual size, and whatever the loader
// writes there (its raw data, or one SectionAlignment of zeros for a section without any).
std::uint64_t section_extent(const Section& section, std::uint32_t section_alignment);

// Data directory `index`, read from the mapped headers.
DataDirectory data_directory(const MappedImage& image, std::uint32_t nt_offset,
                             std::uint32_t index);

}  // namespace host::loader::pe
