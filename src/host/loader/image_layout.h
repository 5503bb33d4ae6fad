// Laying out a checked PE32 image in its reserved range: headers and sections copied in, base
// relocations applied, and section protections set once linking is done. The import linking in
// between needs the loader's list of modules and lives with the Loader.
#pragma once

#include <cstdint>

#include "host/loader/byte_view.h"
#include "host/loader/pe_headers.h"
#include "host/loader/system_ops.h"

namespace host::loader {

// Commits the whole range and copies the headers and every section's raw data into it (a section
// without raw data gets one SectionAlignment of zeros). Overwrites ImageBase in the mapped headers
// with the actual base, and each section header's Misc field with the section's address, so that
// the mapped headers describe the image as it lies in memory. Throws LoadError
// (kErrorNotEnoughMemory) when a commit fails; `headers` must come from read_headers(`input`).
void copy_image(SystemOps& ops, MappedImage& image, const ByteView& input,
                const pe::Headers& headers);

// Adds base - ImageBase to every HIGHLOW target of the base relocation directory; nothing when
// the image lies at its preferred base or has no relocations. Throws LoadError (kErrorBadFormat)
// for a directory outside the image, a block shorter than its 8-byte header, with an odd number
// of entry bytes or running past the directory, or a target outside the image.
void relocate(MappedImage& image, const pe::Headers& headers);

// The protection for a section's flags: execute/read/write select one of the eight protections,
// not-cached adds kPageNoCache.
std::uint32_t section_protection(std::uint32_t flags);

// Sets each section's protection, in table order, and decommits discardable sections; the header
// page stays read-write. Records the unreadable pages in `image`.
void protect_sections(SystemOps& ops, MappedImage& image, const pe::Headers& headers);

}  // namespace host::loader
