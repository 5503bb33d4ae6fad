/*
 * The base operations ignore both texts and throw, so an implementation has to override each one
 * it supports.
 */
#include "vesk/dialogs/ui_dialogs.h"

#include "vesk/errors.h"

namespace vesk::dialogs {

void UiDialogs::show_error(const std::string&, const std::string&) {
  throw NotImplementedError("UiDialogs.show_error");
}

void UiDialogs::show_warning(const std::string&, const std::string&) {
  throw NotImplementedError("UiDialogs.show_warning");
}

}  // namespace vesk::dialogs
