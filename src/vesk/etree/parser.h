// Parsing XML text into an element tree, over Expat.
//
// Names in a namespace become "{uri}local"; namespace declarations themselves are not kept as
// attributes. Comments and processing instructions are dropped.
//
// The input comes from network servers, so the parser refuses what a well-behaved service
// never sends: document type declarations (and with them every entity definition, which closes
// the door on entity-expansion attacks; Expat's own amplification limits stay on as well) and
// nesting deeper than kMaxDepth elements.
//
// Every failure raises XMLSyntaxError with Expat's message (or the refusal's reason) followed
// by ": line L, column C"; line() counts from 1, column() from 0, as Expat counts them.
//
// A Parser is used by one thread at a time; parse() is thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "vesk/etree/element.h"
#include "vesk/iterstreams/chunks.h"
#include "vesk/iterstreams/stream.h"

namespace vesk::etree {

inline constexpr size_t kMaxDepth = 1000;

// Incremental parsing: feed() the document in pieces of any size, then close() for the root.
// After an error, or after close(), the parser takes no more input (ValueError).
class Parser {
 public:
  Parser();
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void feed(std::string_view data);
  std::shared_ptr<Element> close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The root element of a whole document.
std::shared_ptr<Element> parse(std::string_view text);
// Reads the stream from its current position to its end, feeding `block_size` bytes at a time.
std::shared_ptr<Element> parse(iterstreams::Stream& stream, size_t block_size = 16384);
// Feeds every chunk of the sequence.
std::shared_ptr<Element> parse(iterstreams::ChunkSource& chunks);

}  // namespace vesk::etree
