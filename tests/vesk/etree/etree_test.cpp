/*
 * Covers the XML tree from text to elements and back: parsing, path lookups and writing.
 * Namespaces tie the three together, since the parser turns prefixes into {uri}name tags, lookups
 * compare those full tags unless a _local variant is used, and the writer has to make declarations
 * out of them again. Many expectations are therefore exact strings, and several tests feed the
 * writer's output back to the parser.
 */
#include <gtest/gtest.h>

#include "vesk/errors.h"
#include "vesk/etree/element.h"
#include "vesk/etree/parser.h"
#include "vesk/etree/writer.h"
#include "vesk/iterstreams/bytes_stream.h"

namespace vesk::etree {
namespace {

constexpr const char* kS3 = "http://s3.amazonaws.com/doc/2006-03-01/";

// xmlns is pasted straight after the tag name, so a caller passes a whole attribute with its
// leading space, or nothing for a document without a namespace.
std::string listing(const std::string& xmlns) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult" + xmlns +
         "><Name>photos</Name><Contents><Key>a.jpg</Key><Size>10</Size></Contents>"
         "<Contents><Key>b.jpg</Key><Size>20</Size></Contents></ListBucketResult>";
}

template <typename ElementPtr>
std::vector<std::string> texts(const std::vector<ElementPtr>& elements) {
  std::vector<std::string> out;
  for (const auto* e : elements) out.push_back(e->text());
  return out;
}

TEST(ETreeParse, BuildsTextTailAttributesAndChildren) {
  auto root = parse("<a x='1' b=\"2\">head<b>in</b>between<c/>end</a>");
  EXPECT_EQ(root->tag(), "a");
  EXPECT_EQ(root->attributes(), (std::vector<Attribute>{{"x", "1"}, {"b", "2"}}));
  EXPECT_EQ(root->text(), "head");
  ASSERT_EQ(root->size(), 2u);
  EXPECT_EQ(root->child(0).text(), "in");
  // Text after a closing tag belongs to the element just closed, as its tail, so "between" is
  // found on b and not on a.
  EXPECT_EQ(root->child(0).tail(), "between");
  EXPECT_EQ(root->child(1).tag(), "c");
  EXPECT_EQ(root->child(1).tail(), "end");
  EXPECT_THROW(root->child(2), IndexError);
  std::vector<std::string> tags;
  for (const Element& child : root->children()) tags.push_back(child.tag());
  EXPECT_EQ(tags, (std::vector<std::string>{"b", "c"}));
}

TEST(ETreeParse, ResolvesReferencesAndKeepsUtf8) {
  auto root = parse("<a>&lt;&amp;&gt;&quot;&apos;&#233;\xc3\xa9<!-- note --><?pi x?>!</a>");
  // The comment and the processing instruction do not split the text: what stands before and after
  // them joins into one string. &#233; and the raw bytes C3 A9 are the same letter, hence the pair
  // twice.
  EXPECT_EQ(root->text(), "<&>\"'\xc3\xa9\xc3\xa9!");
}

TEST(ETreeParse, NamespacesBecomeBracedUris) {
  auto root = parse(listing(std::string(" xmlns=\"") + kS3 + "\""));
  EXPECT_EQ(root->tag(), std::string("{") + kS3 + "}ListBucketResult");
  EXPECT_EQ(root->local_name(), "ListBucketResult");
  EXPECT_EQ(root->namespace_uri(), kS3);
  EXPECT_EQ(root->findtext(std::string("{") + kS3 + "}Name"), "photos");
  // A bare name asks for an element in no namespace, so it misses the Name found above.
  EXPECT_EQ(root->find("Name"), nullptr);

  auto prefixed = parse("<p:a xmlns:p='urn:x' p:k='v' k='w'/>");
  EXPECT_EQ(prefixed->tag(), "{urn:x}a");
  EXPECT_EQ(prefixed->attributes(), (std::vector<Attribute>{{"{urn:x}k", "v"}, {"k", "w"}}));
}

TEST(ETreeFind, LocalLookupsIgnoreTheNamespace) {
  for (const std::string& xmlns : {std::string(" xmlns=\"") + kS3 + "\"", std::string(),
                                   std::string(" xmlns=\"urn:other\"")}) {
    SCOPED_TRACE(xmlns);
    auto root = parse(listing(xmlns));
    EXPECT_EQ(root->findtext_local("Name"), "photos");
    EXPECT_EQ(texts(root->findall_local("Contents/Key")),
              (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(root->find_local("Contents/Size")->text(), "10");
    EXPECT_EQ(root->findtext_local("Missing"), std::nullopt);
  }
}

TEST(ETreeFind, PathsSelectChildrenDescendantsAndWildcards) {
  auto root = parse("<r><a><b>1</b><c><b>2</b></c></a><a><b>3</b></a><b>4</b><e/></r>");
  struct Case {
    const char* path;
    std::vector<std::string> expected;
  };
  // A single slash goes down one level and a double one any number: a/b misses the 2 below c, a//b
  // finds it, and both miss the 4, which hangs directly on r. Results come in document order.
  const Case cases[] = {
      {"b", {"4"}},
      {"a/b", {"1", "3"}},
      {"*/b", {"1", "3"}},
      {".//b", {"1", "2", "3", "4"}},
      {"a//b", {"1", "2", "3"}},
      {"./a/c/b", {"2"}},
      {"x/b", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(texts(root->findall(c.path)), c.expected);
  }
  // An element that is there but has no text gives an empty string; nullopt is kept for one that
  // is not found.
  EXPECT_EQ(root->findtext("e"), "") << "a present element without text";
  EXPECT_EQ(root->findtext("f"), std::nullopt);
  EXPECT_EQ(root->iter("b").size(), 4u);
  EXPECT_EQ(root->iter().size(), 9u);
  // An empty path, a leading slash, a trailing slash, an empty step and an unclosed brace are
  // errors rather than searches without results.
  for (const char* bad : {"", "/r", "a/", "a///b", "{urn:x/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(root->findall(bad), ValueError);
  }
}

TEST(ETreeFind, BracedPathStepsMayContainSlashes) {
  auto root = parse(listing(std::string(" xmlns=\"") + kS3 + "\""));
  // The URI holds slashes of its own, so splitting the path has to pass over what stands in
  // braces; cutting at each slash would tear the namespace apart.
  const std::string ns = std::string("{") + kS3 + "}";
  EXPECT_EQ(texts(root->findall(ns + "Contents/" + ns + "Key")),
            (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST(ETreeParse, MalformedDocumentsAreSyntaxErrors) {
  struct Case {
    const char* xml;
    const char* message;
    long line, column;
  };
  // Lines count from 1 and columns from 0. In the duplicate case the second x is the tenth
  // character, so column 9; in the mismatch the column is 2, where the name starts behind the two
  // characters of the closing tag's opening.
  const Case cases[] = {
      {"<>", "not well-formed (invalid token): line 1, column 1", 1, 1},
      {"", "no element found: line 1, column 0", 1, 0},
      {"<a>", "no element found: line 1, column 3", 1, 3},
      {"<a>\n  <b>\n</a>", "mismatched tag: line 3, column 2", 3, 2},
      {"<a>&bogus;</a>", "undefined entity: line 1, column 3", 1, 3},
      {"<a x='1' x='2'/>", "duplicate attribute: line 1, column 9", 1, 9},
      {"<a/><b/>", "junk after document element: line 1, column 4", 1, 4},
      {"<u:a/>", "unbound prefix: line 1, column 0", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    try {
      parse(c.xml);
      ADD_FAILURE() << "expected XMLSyntaxError";
    } catch (const XMLSyntaxError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
    }
  }
}

TEST(ETreeParse, RefusesDocumentTypesAndTheirEntities) {
  const char* kLaughs =
      "<?xml version='1.0'?>\n<!DOCTYPE lolz [<!ENTITY lol 'lol'>"
      "<!ENTITY lol2 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
      "<!ENTITY lol3 '&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;'>]>"
      "<lolz>&lol3;</lolz>";
  const char* kExternal = "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a>&x;</a>";
  // The declaration itself is refused, so even a DOCTYPE without entities fails, before an entity
  // reference in the body is reached. Expanded, lol3 would stand for 10 times 10 copies of lol.
  for (const char* xml : {kLaughs, kExternal, "<!DOCTYPE a><a/>"}) {
    SCOPED_TRACE(xml);
    try {
      parse(xml);
      ADD_FAILURE() << "expected XMLSyntaxError";
    } catch (const XMLSyntaxError& e) {
      EXPECT_NE(e.message().find("DOCTYPE declarations are not allowed"), std::string::npos);
    }
  }
}

TEST(ETreeParse, LimitsNesting) {
  auto nested = [](size_t depth) {
    std::string xml;
    for (size_t i = 0; i < depth; ++i) xml += "<a>";
    for (size_t i = 0; i < depth; ++i) xml += "</a>";
    return xml;
  };
  EXPECT_NO_THROW(parse(nested(kMaxDepth)));
  EXPECT_THROW(parse(nested(kMaxDepth + 1)), XMLSyntaxError);
}

TEST(ETreeParse, IncrementalInputGivesTheSameTree) {
  const std::string xml = "<r a='\xc3\xa9'>t\xc3\xa9xt<c>x</c>tail</r>";
  const std::string whole = to_string(*parse(xml));
  // Blocks of 1 byte cut the two-byte é in half wherever it occurs, and tags and names too, so the
  // parser must carry unfinished pieces over to the next block.
  for (size_t block : {1, 2, 5, 1000}) {
    SCOPED_TRACE(block);
    iterstreams::BytesStream stream(xml);
    EXPECT_EQ(to_string(*parse(stream, block)), whole);
  }
  // The first chunk ends inside a character, and the empty third one must not be taken for the end
  // of the input.
  auto chunks = iterstreams::chunks_of({"<r a='\xc3", "\xa9'>t", "", "\xc3\xa9xt<c>x</c>tail</r>"});
  EXPECT_EQ(to_string(*parse(*chunks)), whole);

  Parser parser;
  parser.feed("<a>");
  EXPECT_THROW(parser.feed("</b>"), XMLSyntaxError);
  EXPECT_THROW(parser.feed("</a>"), ValueError) << "no input after an error";
}

TEST(ETreeWrite, EscapesAndFormats) {
  Element root("root", {{"q", "say \"hi\" & <go>\n"}});
  root.set_text("1 < 2 & 3 > 2");
  root.sub_element("empty");
  Element& child = root.sub_element("child", {{"n", "1"}});
  child.set_text("x");
  child.set_tail("\ttail\r");
  child.set("n", "2");
  child.set("m", "3");
  // The newline in the attribute and the carriage return in the tail are written as references
  // because an XML parser would otherwise normalise them, to a space and a newline, and the round
  // trip below would fail. The tab in the text needs no such care.
  EXPECT_EQ(to_string(root),
            "<root q=\"say &quot;hi&quot; &amp; &lt;go&gt;&#10;\">1 &lt; 2 &amp; 3 &gt; 2"
            "<empty /><child n=\"2\" m=\"3\">x</child>\ttail&#13;</root>");

  WriteOptions options;
  options.xml_declaration = true;
  options.short_empty_elements = false;
  EXPECT_EQ(to_string(Element("e"), options),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e></e>");

  auto back = parse(to_string(root));
  EXPECT_EQ(back->get("q"), "say \"hi\" & <go>\n");
  EXPECT_EQ(back->text(), root.text());
  EXPECT_EQ(back->child(1).tail(), "\ttail\r");
}

TEST(ETreeWrite, NamespacesSurviveARoundTrip) {
  const std::string xml =
      "<a xmlns='urn:one'><b xmlns=''><c xmlns='urn:two' xmlns:p='urn:three' p:k='v'/></b>"
      "<d/></a>";
  auto root = parse(xml);
  const std::string text = to_string(*root);
  // The prefix is not kept in the tree, so p comes back as a generated ns0. b has no namespace and
  // needs an empty xmlns to leave the default set by a; d falls back under urn:one without a new
  // declaration.
  EXPECT_EQ(text,
            "<a xmlns=\"urn:one\"><b xmlns=\"\"><c xmlns=\"urn:two\" xmlns:ns0=\"urn:three\" "
            "ns0:k=\"v\" /></b><d /></a>");
  auto again = parse(text);
  EXPECT_EQ(to_string(*again), text);
  EXPECT_EQ(again->find("{urn:one}d")->tag(), "{urn:one}d");
  EXPECT_EQ(again->find("b/{urn:two}c")->get("{urn:three}k"), "v");
}

TEST(ETreeWrite, ExplicitDefaultNamespaceCoversPlainChildren) {
  // The tags here are plain and only an xmlns attribute names the namespace. The writer leaves the
  // plain children as they are, and when read back they inherit it.
  Element status("BucketLoggingStatus", {{"xmlns", kS3}});
  Element& enabled = status.sub_element("LoggingEnabled");
  enabled.sub_element("TargetBucket").set_text("logs");
  enabled.sub_element("TargetPrefix").set_text("p/");
  const std::string text = to_string(status);
  EXPECT_EQ(text, std::string("<BucketLoggingStatus xmlns=\"") + kS3 +
                      "\"><LoggingEnabled><TargetBucket>logs</TargetBucket>"
                      "<TargetPrefix>p/</TargetPrefix></LoggingEnabled></BucketLoggingStatus>");
  EXPECT_EQ(parse(text)->find_local("LoggingEnabled/TargetBucket")->namespace_uri(), kS3);
}

TEST(ETreeWrite, RefusesWhatXmlCannotCarry) {
  Element control("a");
  // XML 1.0 has no way to write character 7, not even as a reference. The other two cases are a
  // space inside a tag name and a default namespace that contradicts the tag's own.
  control.set_text(std::string("bell\x07"));
  EXPECT_THROW(to_string(control), ValueError);
  EXPECT_THROW(to_string(Element("bad name")), ValueError);
  EXPECT_THROW(to_string(Element("{urn:x}a", {{"xmlns", "urn:y"}})), ValueError);
}

TEST(ETreeElement, CopiesAreDeepAndChildrenCanBeRemoved) {
  auto root = parse("<a><b>1</b><c/></a>");
  Element copy = *root;
  copy.find("b")->set_text("changed");
  EXPECT_EQ(root->findtext("b"), "1");
  copy.remove(*copy.find("c"));
  EXPECT_EQ(copy.size(), 1u);
  // Removal goes by the element itself: a child of the original is not a child of the copy.
  EXPECT_THROW(copy.remove(root->child(0)), ValueError);
}

TEST(ETreeElement, ServesAsTheErrorDocumentOfAnS3Error) {
  std::shared_ptr<const Element> doc = parse(
      "<Error><Code>RequestTimeTooSkewed</Code><ServerTime>2011-01-15T09:30:00Z</ServerTime>"
      "</Error>");
  S3Error error("RequestTimeTooSkewed", "skewed", "?", doc);
  EXPECT_EQ(error.error_elem()->findtext_local("ServerTime"), "2011-01-15T09:30:00Z");
}

}  // namespace
}  // namespace vesk::etree
