// Serialising an element tree to XML text (UTF-8).
//
// Texts and attribute values are escaped; a control character that XML 1.0 can't carry raises
// ValueError, and so does a tag or attribute name that is not a plausible XML name.
//
// Namespaces: a "{uri}local" tag is written as "local" with a default-namespace declaration
// (xmlns="uri") on the element where the namespace changes; a plain tag under a namespace that
// the writer declared gets xmlns="" so that it reads back without a namespace. An explicit
// "xmlns" attribute set by the builder is written as given and becomes the default namespace
// for its subtree (plain tags below it belong to that namespace, as they would in the text);
// it must agree with the element's own "{uri}". Attributes in a namespace get generated
// prefixes "ns0", "ns1", … ("xml" for the XML namespace).
//
// The tail of the element passed in is not written: it lies outside the document.
#pragma once

#include <string>
#include <string_view>

#include "vesk/etree/element.h"

namespace vesk::etree {

inline constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

struct WriteOptions {
  // Write `declaration` and a line feed before the element.
  bool xml_declaration = false;
  std::string declaration{kXmlDeclaration};
  // An element without text and children as "<a />"; with false as "<a></a>".
  bool short_empty_elements = true;
};

std::string to_string(const Element& element, const WriteOptions& options = {});

}  // namespace vesk::etree
