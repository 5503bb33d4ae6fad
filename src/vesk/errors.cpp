/*
 * Gives error classes their type records and message formats, and reduces a caught exception to
 * class, name and text. Each record is a function-local static that refers to its base's record,
 * if it has one, so bases are built first and addresses stay fixed for lookups keyed by pointer.
 */
#include "vesk/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "vesk/format.h"

namespace vesk {

const TypeInfo& Error::static_type() {
  static const TypeInfo info("Error", {});
  return info;
}

// The base is initialised first, so the message is formatted before the members move the arguments
// away.
InputConflict::InputConflict(std::string key, std::string old_value, std::string new_value)
    : ValueError(format("(%s, %s, %s)", key, old_value, new_value)),
      key_(std::move(key)),
      old_(std::move(old_value)),
      new_(std::move(new_value)) {}

const TypeInfo& InputConflict::static_type() {
  static const TypeInfo info("InputConflict", {&ValueError::static_type()});
  return info;
}

const TypeInfo& IOError::static_type() {
  static const TypeInfo info("IOError", {&Error::static_type()});
  return info;
}

StoredObjectError::StoredObjectError(std::string problem, std::optional<std::string> key)
    : IOError(key ? format("Stored object %r: %s", *key, problem) : problem),
      problem_(std::move(problem)),
      key_(std::move(key)) {}

// Starts from the bare problem, so naming an object twice replaces the key instead of stacking
// prefixes.
StoredObjectError StoredObjectError::of_object(std::string key) const {
  return StoredObjectError(problem_, std::move(key));
}

const TypeInfo& StoredObjectError::static_type() {
  static const TypeInfo info("StoredObjectError", {&IOError::static_type()});
  return info;
}

const TypeInfo& XMLSyntaxError::static_type() {
  static const TypeInfo info("XMLSyntaxError", {&ValueError::static_type()});
  return info;
}

const TypeInfo& WrongPassword::static_type() {
  static const TypeInfo info("WrongPassword", {&Error::static_type()});
  return info;
}

// `class_name` affects only the text, not what type() answers.
S3Error::S3Error(std::string title, std::string message, std::string request_id,
                 std::shared_ptr<const etree::Element> error_elem, const char* class_name)
    : Error(format("<%s %s: %r>", class_name, title, message)),
      title_(std::move(title)),
      detail_(std::move(message)),
      request_id_(std::move(request_id)),
      error_elem_(std::move(error_elem)) {}

const TypeInfo& S3Error::static_type() {
  static const TypeInfo info("S3Error", {&Error::static_type()});
  return info;
}

// A root of its own, unrelated to Error, so a lookup for it doesn't reach what is registered for
// Error.
const TypeInfo& foreign_exception_type() {
  static const TypeInfo info("Exception", {});
  return info;
}

namespace {
std::string demangle(const char* name) {
  int status = 0;
  // The demangled name is allocated with malloc, hence free and not delete.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}
}  // namespace

ErrorDescription describe_error(const std::exception_ptr& error) {
  if (!error) return {&TypeInfo::none_type(), "NoneType", ""};
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    // Must precede the std::exception handler, which would also catch Error. type() is virtual and
    // gives the thrown class.
    return {&e.type(), e.type_name(), e.message()};
  } catch (const std::exception& e) {
    return {&foreign_exception_type(), demangle(typeid(e).name()), e.what()};
  } catch (...) {
    return {&foreign_exception_type(), "unknown exception", ""};
  }
}

}  // namespace vesk
