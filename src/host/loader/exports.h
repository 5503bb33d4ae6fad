// Export lookups of a mapped image, by name or by ordinal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/loader/byte_view.h"
#include "host/loader/system_ops.h"

namespace host::loader {

// Byte-wise comparison ignoring ASCII case, as the image's home system compares library and
// export names: <0, 0 or >0.
int compare_ignoring_case(std::string_view a, std::string_view b);

// The export directory of one mapped image. Names are matched without regard to ASCII case
// (an all-lower-case spelling finds "Py_Initialize"); the table of names is sorted once, on the
// first lookup by name, and searched by bisection afterwards. Not safe for concurrent use.
class ExportTable {
 public:
  // Looks `key` up in `image`, whose NT headers start at `nt_offset`. Nothing when the image has
  // no export directory, exports no names or no functions (ordinal lookups fail then too), the
  // name is not exported, the ordinal lies below Base or past NumberOfFunctions, or the export is
  // forwarded to another library (its address lies inside the export directory; forwarders are
  // not followed, and they must not be called). Throws LoadError (kErrorBadFormat) when the
  // directory, its arrays, a name or an exported address lie outside the image.
  std::optional<Address> find(const MappedImage& image, std::uint32_t nt_offset, ExportKey key);

 private:
  struct Name {
    std::string_view name;  // inside the mapped image
    std::uint32_t index;    // into AddressOfFunctions
  };
  void build_names(const MappedImage& image, std::uint32_t names_rva, std::uint32_t ordinals_rva,
                   std::uint32_t count);
  std::optional<std::uint32_t> index_of(std::string_view name) const;

  std::optional<std::vector<Name>> names_;
};

}  // namespace host::loader
