/*
 * Turns an exception into log text: the chain of nested causes is collected first, then each error
 * is described on its own line.
 */
#include "vesk/log/traceback.h"

#include <vector>

#include "vesk/errors.h"
#include "vesk/utf8.h"

namespace vesk::log {

namespace {

std::string error_line(const std::exception_ptr& error) {
  ErrorDescription d;
  try {
    d = describe_error(error);
  } catch (...) {
    // A fixed text stands in when describing fails, so the rest of the chain is still written.
    return "<unprintable exception object>";
  }
  std::string line = d.type_name;
  if (!d.text.empty()) line += ": " + escape_control(d.text);
  return line;
}

// The chain of nested errors, outermost first.
std::vector<std::exception_ptr> nested_chain(std::exception_ptr error) {
  std::vector<std::exception_ptr> chain;
  // The cap bounds the output; causes beyond the 32nd error are left out.
  while (error && chain.size() < 32) {
    chain.push_back(error);
    std::exception_ptr inner;
    try {
      // Rethrowing gives access to the exception object. One that carries no nested error leaves
      // inner null, which ends the loop.
      std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
      inner = nested.nested_ptr();
    } catch (...) {
    }
    error = inner;
  }
  return chain;
}

}  // namespace

std::string format_exc_only(const std::exception_ptr& error) {
  return error_line(error);
}

std::string format_exc(const std::exception_ptr& error) {
  std::string out = "Traceback (most recent call last):\n";
  auto chain = nested_chain(error);
  if (chain.empty()) return out + "NoneType";
  // Stops before index 0, the error itself: if A was caused by B and B by C, the lines are C, B,
  // A.
  for (size_t i = chain.size() - 1; i > 0; --i)
    out += "  caused by: " + error_line(chain[i]) + "\n";
  out += error_line(chain.front());
  return out;
}

}  // namespace vesk::log
