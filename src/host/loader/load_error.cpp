/*
 * Supplies LoadError's runtime type information, linked to that of vesk::Error, and the shared
 * prefix for messages about malformed images.
 */
#include "host/loader/load_error.h"

namespace host::loader {

const vesk::TypeInfo& LoadError::static_type() {
  static const vesk::TypeInfo info("LoadError", {&vesk::Error::static_type()});
  return info;
}

void throw_bad_format(std::string what) {
  std::string message("Bad image format: ");
  message.append(what);
  throw LoadError(kErrorBadFormat, std::move(message));
}

}  // namespace host::loader
