/*
 * Builds an Element tree out of Expat's callbacks. Parser::feed and close hand bytes to
 * Impl::feed, XML_Parse calls the static on_* handlers, and these update the Impl passed as user
 * data. Impl keeps the open elements on a stack and holds character data back until the next tag
 * shows where it belongs. An error thrown in a handler waits in `pending` until XML_Parse has
 * returned, and fail() then raises it. The parse() overloads run the same feed-then-close sequence
 * for a text, a stream or a sequence of chunks.
 */
#include "vesk/etree/parser.h"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "vesk/errors.h"
#include "vesk/format.h"

static_assert(std::is_same_v<XML_Char, char>, "Expat must be built for UTF-8 (char) names");

namespace vesk::etree {

namespace {

// Expat reports a namespaced name as "uri" + this separator + "local".
constexpr char kNamespaceSeparator = '}';
// XML_Parse takes an int length; larger inputs are fed in pieces.
constexpr size_t kMaxFeed = size_t{1} << 30;

// Puts back the opening brace that Expat leaves out: "urn:x}Key" becomes "{urn:x}Key", while a
// name without the separator, such as "Key", stays plain.
std::string element_name(const XML_Char* name) {
  std::string_view text(name);
  if (text.find(kNamespaceSeparator) == std::string_view::npos) return std::string(text);
  std::string qualified = "{";
  qualified += text;
  return qualified;
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

struct Parser::Impl {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser;
  std::shared_ptr<Element> root;
  // The raw pointers stay valid while the tree grows, because every element below the root is a
  // separate heap object owned by its parent's unique_ptr.
  std::vector<Element*> stack;    // open elements, innermost last
  Element* text_owner = nullptr;  // where character data goes, null outside the root
  bool text_is_tail = false;
  std::string text;            // character data not yet stored
  std::exception_ptr pending;  // an error raised inside a handler
  bool done = false;

  Impl() : parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {
    if (!parser) throw std::bad_alloc();
    XML_SetUserData(parser.get(), this);
    XML_SetElementHandler(parser.get(), &on_start, &on_end);
    XML_SetCharacterDataHandler(parser.get(), &on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), &on_doctype);
    XML_SetEntityDeclHandler(parser.get(), &on_entity_decl);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  }

  // Runs a handler body; C++ exceptions must not unwind through Expat's C frames, so they are
  // kept and the parser is stopped.
  template <typename F>
  static void guarded(void* data, F&& body) {
    auto* self = static_cast<Impl*>(data);
    // Expat may still deliver some callbacks after XML_StopParser. Ignoring them keeps the first
    // error and stops end() from popping the stack for an element whose start() was refused.
    if (self->pending) return;
    try {
      body(*self);
    } catch (...) {
      self->pending = std::current_exception();
      XML_StopParser(self->parser.get(), XML_FALSE);
    }
  }

  [[noreturn]] void refuse(const std::string& reason) { throw syntax_error(reason); }

  XMLSyntaxError syntax_error(const std::string& reason) const {
    auto line = static_cast<long>(XML_GetCurrentLineNumber(parser.get()));
    auto column = static_cast<long>(XML_GetCurrentColumnNumber(parser.get()));
    return XMLSyntaxError(format("%s: line %d, column %d", reason, line, column), line, column);
  }

  // Runs at each start and end tag, so text that arrives in several callbacks is stored in one go.
  // For "<a>x<b>y</b>z</a>", the start of b stores "x" as a's text, the end of b stores "y" as b's
  // text, and the end of a stores "z" as b's tail.
  void store_text() {
    if (text_owner && !text.empty()) {
      if (text_is_tail) {
        text_owner->set_tail(std::move(text));
      } else {
        text_owner->set_text(std::move(text));
      }
    }
    text.clear();
  }

  void start(const XML_Char* name, const XML_Char** atts) {
    // The stack doesn't hold the new element yet, so 1000 nested elements pass and the 1001st is
    // refused.
    if (stack.size() >= kMaxDepth) refuse("document nested too deeply");
    store_text();
    std::vector<Attribute> attributes;
    for (size_t i = 0; atts[i]; i += 2) attributes.emplace_back(element_name(atts[i]), atts[i + 1]);
    Element element(element_name(name), std::move(attributes));
    Element* current;
    if (stack.empty()) {
      root = std::make_shared<Element>(std::move(element));
      current = root.get();
    } else {
      current = &stack.back()->append(std::move(element));
    }
    stack.push_back(current);
    text_owner = current;
    text_is_tail = false;
  }

  void end() {
    store_text();
    text_owner = stack.back();
    text_is_tail = true;
    stack.pop_back();
    if (stack.empty()) text_owner = nullptr;  // nothing after the root is kept
  }

  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    guarded(data, [&](Impl& self) { self.start(name, atts); });
  }
  static void XMLCALL on_end(void* data, const XML_Char*) {
    guarded(data, [](Impl& self) { self.end(); });
  }
  static void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    guarded(data, [&](Impl& self) { self.text.append(s, static_cast<size_t>(len)); });
  }
  static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                 int) {
    guarded(data, [](Impl& self) { self.refuse("DOCTYPE declarations are not allowed"); });
  }
  static void XMLCALL on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
    guarded(data, [](Impl& self) { self.refuse("entity declarations are not allowed"); });
  }

  void feed(const char* data, size_t size, bool final) {
    if (done) throw ValueError("XML parser takes no more input");
    // Runs at least once, so that close() can pass the final flag with no bytes left to feed.
    do {
      size_t piece = std::min(size, kMaxFeed);
      // Only the last piece carries the final flag: 2^30 + 5 bytes go in as 2^30 bytes without it,
      // then 5 bytes with it.
      bool last = final && piece == size;
      if (XML_Parse(parser.get(), data, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        fail();
      }
      data += piece;
      size -= piece;
    } while (size > 0);
    if (final) done = true;
  }

  // The tree is only trustworthy if the parser rejects garbage; checked once per process.
  static void check_rejects_garbage() {
    static std::once_flag once;
    std::call_once(once, [] {
      // Uses an Impl and not a Parser, whose constructor calls this function and would enter the
      // same call_once again. If the probe fails, the exception leaves the flag unset and the next
      // Parser repeats the check.
      Impl probe;
      try {
        probe.feed("<>", 2, true);
      } catch (const XMLSyntaxError&) {
        return;
      }
      throw AssertionError("XML('<>') must throw an error");
    });
  }

  [[noreturn]] void fail() {
    done = true;
    // For a stopped parser Expat only reports that parsing was aborted, so the handler's own error
    // takes precedence.
    if (pending) std::rethrow_exception(pending);
    throw syntax_error(XML_ErrorString(XML_GetErrorCode(parser.get())));
  }
};

Parser::Parser() {
  Impl::check_rejects_garbage();
  impl_ = std::make_unique<Impl>();
}

Parser::~Parser() = default;

void Parser::feed(std::string_view data) {
  impl_->feed(data.data(), data.size(), false);
}

// The final empty piece makes Expat report a document that is cut short or has no root element.
// The returned tree is shared, so it outlives the parser.
std::shared_ptr<Element> Parser::close() {
  impl_->feed("", 0, true);
  return impl_->root;
}

std::shared_ptr<Element> parse(std::string_view text) {
  Parser parser;
  parser.feed(text);
  return parser.close();
}

std::shared_ptr<Element> parse(iterstreams::Stream& stream, size_t block_size) {
  if (block_size == 0) throw ValueError("parse needs a block size above 0");
  Parser parser;
  for (;;) {
    auto block = stream.read(static_cast<std::int64_t>(block_size));
    if (block.empty()) break;
    parser.feed(block);
  }
  return parser.close();
}

std::shared_ptr<Element> parse(iterstreams::ChunkSource& chunks) {
  Parser parser;
  while (auto chunk = chunks.next()) parser.feed(*chunk);
  return parser.close();
}

}  // namespace vesk::etree
