/*
 * Checks the splitting of URI texts into five parts, the joining back, and the cache behind it.
 * The split tests go through urlsplit, which keeps its answers in a cache shared by all callers,
 * so the concurrency test there also exercises eviction. The eviction tests use small SplitCache
 * objects of their own, where the capacity and the order of inserts are known exactly.
 */
#include "vesk/uri/parse.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::uri {
namespace {

constexpr auto none = std::nullopt;
using Opt = std::optional<std::string>;

struct SplitCase {
  const char* text;
  Opt scheme, netloc, path, query, fragment;
};

TEST(UriSplit, PartsFollowTheSchemeSyntax) {
  const SplitCase cases[] = {
      // Request paths of the storage code: relative even with a colon in the key.
      {"/bucket/key?logging", none, none, "/bucket/key", "logging", none},
      {"/bucket/a:b?x#y", none, none, "/bucket/a:b", "x", "y"},
      {"a?b#c", none, none, "a", "b", "c"},
      {"", none, none, "", none, none},
      {"//host/p", none, none, "//host/p", none, none},  // no scheme, so no host part
      // Candidates that cannot start a scheme leave the text relative.
      {"1abc:def", none, none, "1abc:def", none, none},
      {":foo?q", none, none, ":foo", "q", none},
      {"_x:y", none, none, "_x:y", none, none},
      // Schemes of the table with a host part, query or fragment.
      {"http://Host:8080", "http", "Host:8080", "", none, none},
      {"HTTP://h/p?q=1#frag", "http", "h", "/p", "q=1", "frag"},
      {"https://h?#", "https", "h", "", "", ""},
      {"http://h/a#b?c", "http", "h", "/a", none, "b?c"},
      {"http://h/a?b?c", "http", "h", "/a", "b?c", none},
      {"http:/just/path", "http", none, "/just/path", none, none},
      {"file:///etc/hosts#top", "file", "", "/etc/hosts", none, "top"},
      {"svn+ssh://host/repo", "svn+ssh", "host", "/repo", none, none},
      {"rtsp://media?x", "rtsp", "media", "", "x", none},
      {"Mailto:bob@example.com?subject=hi", "mailto", none, "bob@example.com", "subject=hi", none},
      {"xmpp://x?y", "xmpp", none, "//x", "y", none},
      {"thismessage:/a#b", "thismessage", none, "/a", none, "b"},
      // Any other scheme: everything after the colon is the path.
      {"news:comp.lang.c", "news", none, "comp.lang.c", none, none},
      {"urn:isbn:123?x#y", "urn", none, "isbn:123?x#y", none, none},
      {"+foo:bar", "+foo", none, "bar", none, none},
      {"C:/dir", "c", none, "/dir", none, none},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    const SplitResult parts = urlsplit(c.text);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.netloc, c.netloc);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.query, c.query);
    EXPECT_EQ(parts.fragment, c.fragment);
    EXPECT_EQ(urlsplit(c.text), parts);  // the cached answer is the same
  }
}

TEST(UriSplit, PartsTheSchemeDoesNotUseAreRefused) {
  const struct {
    const char* text;
    const char* scheme;
  } cases[] = {
      {"ftp://host/a?b", "ftp"}, {"ftp://host/a#b", "ftp"},          {"file:///a?b", "file"},
      {"mailto:x#y", "mailto"},  {"thismessage:x?y", "thismessage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      urlsplit(c.text);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(),
                format("URI %r does not fit the syntax of scheme %r", c.text, c.scheme));
    }
  }
}

TEST(UriSplit, UnsplitRestoresTheText) {
  for (const char* text :
       {"http://h:1/p?q#f", "https://h?#", "/k?acl", "news:x", "file:///a", "a#", "http:/p"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(urlunsplit(urlsplit(text)), text);
  }
}

bool cached(const SplitCache& cache, const std::string& text) {
  return cache.find(text).has_value();
}

TEST(UriSplitCache, DropsTheOlderAndTheNewerHalfAlternately) {
  SplitCache cache(4);
  // The same parts serve for each key, because this test looks only at which keys are present.
  const SplitResult parts{"http", "h", "/", none, none};
  for (const char* text : {"a", "b", "c", "d"}) cache.insert(text, parts);
  EXPECT_EQ(cache.size(), 4u);

  cache.insert("e", parts);  // drops the older half: a, b
  EXPECT_FALSE(cached(cache, "a") || cached(cache, "b"));
  EXPECT_TRUE(cached(cache, "c") && cached(cache, "d") && cached(cache, "e"));

  // After the first drop the cache holds c, d, e, so f fills it to 4 without evicting; the insert
  // of g is the one that finds it full.
  cache.insert("f", parts);
  cache.insert("g", parts);  // drops the newer half of c, d, e, f: e, f
  EXPECT_TRUE(cached(cache, "c") && cached(cache, "d") && cached(cache, "g"));
  EXPECT_FALSE(cached(cache, "e") || cached(cache, "f"));

  // h fills the cache again as c, d, g, h; i then drops two and adds one, which gives the size of
  // 3 below.
  cache.insert("h", parts);
  cache.insert("i", parts);  // older half again: c, d
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_TRUE(cached(cache, "g") && cached(cache, "h") && cached(cache, "i"));
}

TEST(UriSplitCache, KnownTextsNeitherGrowNorEvict) {
  SplitCache cache(2);
  cache.insert("a", {none, none, "a", none, none});
  cache.insert("b", {none, none, "b", none, none});
  // The cache is full here, so treating "a" as new would drop the older entry and add this one,
  // leaving the size at 2 all the same. The path check below is what shows that the first value
  // was kept.
  cache.insert("a", {none, none, "other", none, none});
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find("a")->path, "a");
}

TEST(UriSplitCache, ConcurrentSplitsBeyondTheCapacityStayCorrect) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 400;  // 2400 texts: the shared cache is halved several times
  // One int per thread: separate elements may be written at the same time without a lock, which
  // would not hold for the packed bits of std::vector<bool>.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The thread number keeps the threads' keys apart, while i % 300 makes rounds 300 to 399
        // ask again for keys 0 to 99, whether or not they are still cached.
        const std::string key = "/b/" + std::to_string(t) + "-" + std::to_string(i % 300);
        if (urlsplit(key + "?q").path != key) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace vesk::uri
