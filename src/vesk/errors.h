// The program's one exception hierarchy. Every failure inside the application is raised as one of
// these classes; the class is the error's kind and the message is the fixed text of the error.
// Each class carries a TypeInfo so that the error-hook registry can pick the most specific hook.
//
// Failures of the operating system, OpenSSL, SQLite and Expat are turned into these classes once,
// where they are first seen.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "vesk/typeinfo.h"

namespace vesk {

namespace etree {
class Element;
}

class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

  static const TypeInfo& static_type();
  virtual const TypeInfo& type() const { return static_type(); }
  const std::string& type_name() const { return type().name(); }

 private:
  std::string message_;
};

// Declares an error class `Name` deriving from `Base` with the base's constructors.
#define VESK_DECLARE_ERROR(Name, Base)                                      \
  class Name : public Base {                                                \
   public:                                                                  \
    using Base::Base;                                                       \
    static const ::vesk::TypeInfo& static_type() {                          \
      static const ::vesk::TypeInfo info(#Name, {&Base::static_type()});    \
      return info;                                                          \
    }                                                                       \
    const ::vesk::TypeInfo& type() const override { return static_type(); } \
  }

VESK_DECLARE_ERROR(RuntimeError, Error);
VESK_DECLARE_ERROR(NotImplementedError, RuntimeError);
VESK_DECLARE_ERROR(ScopeError, RuntimeError);
VESK_DECLARE_ERROR(ValueError, Error);
using InvalidValue = ValueError;
VESK_DECLARE_ERROR(TypeError, Error);
VESK_DECLARE_ERROR(LookupError, Error);
VESK_DECLARE_ERROR(KeyError, LookupError);
VESK_DECLARE_ERROR(IndexError, LookupError);
VESK_DECLARE_ERROR(AssertionError, Error);
VESK_DECLARE_ERROR(ConsistencyError, Error);
VESK_DECLARE_ERROR(SystemError, Error);
VESK_DECLARE_ERROR(HttpError, Error);
VESK_DECLARE_ERROR(ProcessCancelled, Error);

// A state that refuses a key: frozen, or asked to change a value it already holds.
class InputConflict : public ValueError {
 public:
  explicit InputConflict(std::string message) : ValueError(std::move(message)) {}
  // A changed value: "key" with its "old" and "new" value in text form.
  InputConflict(std::string key, std::string old_value, std::string new_value);
  const std::string& key() const { return key_; }
  const std::string& old_value() const { return old_; }
  const std::string& new_value() const { return new_; }
  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }

 private:
  std::string key_, old_, new_;
};

// Failures of the operating system. `code` is the errno value, 0 when none applies.
class IOError : public Error {
 public:
  explicit IOError(std::string message, int code = 0) : Error(std::move(message)), code_(code) {}
  int code() const { return code_; }
  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }

 private:
  int code_;
};
VESK_DECLARE_ERROR(NotFoundError, IOError);
// Network failures: a socket that fails, and a host name that does not resolve.
VESK_DECLARE_ERROR(SocketError, IOError);
VESK_DECLARE_ERROR(DnsError, SocketError);
// A server whose TLS certificate does not pass the check. Final: another attempt meets the same
// certificate, so it is never retried.
VESK_DECLARE_ERROR(CertificateError, SocketError);

// A stored object that can't be read back as a file: its metadata, its listing entry or its body
// is malformed. The fault of that one object, never of the connection: a transfer counts it as one
// failed file and goes on. The message names the object once its key is known:
// "Stored object 'docs/a.txt': unknown compression 'lzma'".
class StoredObjectError : public IOError {
 public:
  // `problem` says what is wrong, as a phrase that follows the object's name.
  explicit StoredObjectError(std::string problem, std::optional<std::string> key = std::nullopt);
  const std::string& problem() const { return problem_; }
  const std::optional<std::string>& key() const { return key_; }
  // The same problem, naming the object `key`.
  StoredObjectError of_object(std::string key) const;
  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }

 private:
  std::string problem_;
  std::optional<std::string> key_;
};

// A malformed XML document, with the position where the parser gave up.
class XMLSyntaxError : public ValueError {
 public:
  XMLSyntaxError(std::string message, long line = 0, long column = 0)
      : ValueError(std::move(message)), line_(line), column_(column) {}
  long line() const { return line_; }
  long column() const { return column_; }
  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }

 private:
  long line_, column_;
};

// A password that does not open what it was asked to open.
class WrongPassword : public Error {
 public:
  WrongPassword() : Error("Wrong password") {}
  explicit WrongPassword(std::string message) : Error(std::move(message)) {}
  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }
};

// An error answer of the storage service. `error_elem` is the parsed error document when the
// service sent one, else null.
class S3Error : public Error {
 public:
  // The text form is "<%s %s: %r>" with `class_name`, the title and the quoted message.
  S3Error(std::string title, std::string message, std::string request_id = "?",
          std::shared_ptr<const etree::Element> error_elem = nullptr,
          const char* class_name = "S3Error");
  const std::string& title() const { return title_; }
  const std::string& detail() const { return detail_; }
  const std::string& request_id() const { return request_id_; }
  const std::shared_ptr<const etree::Element>& error_elem() const { return error_elem_; }
  static const TypeInfo& static_type();
  const TypeInfo& type() const override { return static_type(); }

 private:
  std::string title_, detail_, request_id_;
  std::shared_ptr<const etree::Element> error_elem_;
};

// The class and text of any caught exception, also of those outside the hierarchy above.
struct ErrorDescription {
  const TypeInfo* type;   // the error's class; a generic class for foreign exceptions
  std::string type_name;  // class name as shown in tracebacks
  std::string text;       // the error's message
};
ErrorDescription describe_error(const std::exception_ptr& error);

// Class used for exceptions that are not part of the hierarchy (std::bad_alloc and friends).
const TypeInfo& foreign_exception_type();

}  // namespace vesk
