/*
 * Checks how split URI parts become objects: the scheme decides the class, the default path and
 * whether a fragment is accepted. Texts go through Uri::parse and ready-made parts through
 * Uri::from_parts, while the last test calls the constructors directly to show that they enforce
 * the same division between relative and absolute.
 */
#include "vesk/uri/classes.h"

#include <gtest/gtest.h>

#include "vesk/errors.h"

namespace vesk::uri {
namespace {

constexpr auto none = std::nullopt;

enum class Kind { kRelative, kAbsolute, kHttp, kHttps };

// Tries the narrower classes first, because a dynamic_cast to a base class also succeeds: an https
// object that derives from AbsoluteUri would be reported as kAbsolute if that cast came first.
Kind kind_of(const Uri& uri) {
  if (dynamic_cast<const HttpsUrl*>(&uri)) return Kind::kHttps;
  if (dynamic_cast<const HttpUrl*>(&uri)) return Kind::kHttp;
  if (dynamic_cast<const AbsoluteUri*>(&uri)) return Kind::kAbsolute;
  // EXPECT_NE records a failure without stopping, so an object of none of the four classes fails
  // the test although kRelative is still returned.
  EXPECT_NE(dynamic_cast<const RelativeUri*>(&uri), nullptr);
  return Kind::kRelative;
}

TEST(UriRecord, SchemeSelectsTheClass) {
  const struct {
    const char* text;
    Kind kind;
    std::optional<std::string> netloc, path;
    const char* str;
  } cases[] = {
      {"/bucket/key?logging", Kind::kRelative, none, "/bucket/key", "/bucket/key?logging"},
      {"http://Host:8080", Kind::kHttp, "Host:8080", "/", "http://Host:8080/"},
      {"https://s3.example.com/b/k", Kind::kHttps, "s3.example.com", "/b/k",
       "https://s3.example.com/b/k"},
      {"ftp://files", Kind::kAbsolute, "files", "/", "ftp://files/"},
      {"telnet://host", Kind::kAbsolute, "host", "", "telnet://host"},  // no path required
      {"news:comp.lang", Kind::kAbsolute, none, "comp.lang", "news:comp.lang"},
      {"xmpp:", Kind::kAbsolute, none, "/", "xmpp:/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto uri = Uri::parse(c.text);
    EXPECT_EQ(kind_of(*uri), c.kind);
    EXPECT_EQ(uri->is_absolute(), c.kind != Kind::kRelative);
    EXPECT_EQ(uri->netloc(), c.netloc);
    EXPECT_EQ(uri->path(), c.path);
    EXPECT_EQ(uri->str(), c.str);
  }
}

TEST(UriRecord, FragmentsOnlyForSchemesThatUseThem) {
  const struct {
    SplitResult parts;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {{"ftp", "h", "/a", none, "x"}, "URI scheme 'ftp' does not support fragment identifiers"},
      {{"news", none, "a", none, ""}, "URI scheme 'news' does not support fragment identifiers"},
      {{"http", "h", "/a", none, "x"}, nullptr},
      {{"file", "", "/a", none, "x"}, nullptr},
      {{"thismessage", none, "", none, "x"}, nullptr},
      {{none, none, "/a", none, "x"}, nullptr},  // relative references keep any fragment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(urlunsplit(c.parts));
    if (!c.error) {
      EXPECT_EQ(Uri::from_parts(c.parts)->fragment(), c.parts.fragment);
      continue;
    }
    try {
      Uri::from_parts(c.parts);
      // Reached only when nothing was thrown; without it a fragment accepted by mistake would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

TEST(UriRecord, ConstructorsRefuseTheWrongKindOfParts) {
  EXPECT_THROW(RelativeUri({"http", "h", "/", none, none}), ValueError);
  EXPECT_THROW(AbsoluteUri({none, none, "/a", none, none}), ValueError);
  // An empty scheme counts as no scheme, just like nullopt, so AbsoluteUri refuses it and
  // from_parts below builds a relative URI from the same parts.
  EXPECT_THROW(AbsoluteUri({"", none, "/a", none, none}), ValueError);
  EXPECT_FALSE(Uri::from_parts({"", none, "/a", none, none})->is_absolute());
}

}  // namespace
}  // namespace vesk::uri
