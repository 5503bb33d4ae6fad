// Listings, bucket operations and objects against scripted answers.
#include "vesk/aws/s3/objects.h"

#include <gtest/gtest.h>

#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/s3_test_fixture.h"
#include "vesk/errors.h"
#include "vesk/tz/zones.h"

namespace vesk::aws::s3 {
namespace {

using testing::error_answer;
using testing::FakeResponse;
using testing::xml_answer;

// Checks listings, bucket operations and object requests by queuing answers in script_ and
// comparing parsed results and recorded requests. Listing answers are nested: entries are built
// first, then wrapped in a page whose defaults describe a complete, untruncated answer, so a test
// states just what differs. Answers are used in the order queued, and sent() keeps growing within
// a test, so loops look at its last entry or at the difference from an earlier count. Paging gets
// the most attention: where the next marker comes from, how it is decoded and sent again, and when
// paging must stop.
std::string contents(const std::string& key, const std::string& size = "1",
                     const std::string& modified = "2009-10-12T17:50:30.000Z") {
  return "<Contents><Key>" + key + "</Key><LastModified>" + modified +
         "</LastModified><ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>" + size +
         "</Size><StorageClass>STANDARD</StorageClass></Contents>";
}

// The body is raw XML placed after IsTruncated. The truncated flag is text, so that a test can
// pass a value such as "True", and xmlns must bring its own leading space because it directly
// follows the element name.
std::string listing(
    const std::string& body, const std::string& truncated = "false",
    const std::string& xmlns = " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult" + xmlns +
         "><Name>b</Name><IsTruncated>" + truncated + "</IsTruncated>" + body +
         "</ListBucketResult>";
}

std::vector<std::string> keys_of(const std::vector<Object>& objects) {
  std::vector<std::string> keys;
  for (const Object& o : objects) keys.push_back(o.key());
  return keys;
}

class Listings : public testing::S3RequestTest {
 protected:
  // Bucket::get answers the same object for the same name, which the comparisons by address in
  // these tests rely on.
  Bucket& bucket_ = Bucket::get("Listing-Bucket");
};

TEST_F(Listings, PageFieldsInAnyNamespace) {
  // The same page is read with the usual namespace, with none and with a foreign one; elements
  // must be found by their local name, whatever namespace the service declares.
  for (const char* xmlns :
       {" xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"", "", " xmlns=\"urn:another\""}) {
    SCOPED_TRACE(xmlns);
    script_.answer(xml_answer(
        200,
        listing(contents("a/1", "1234") + "<CommonPrefixes><Prefix>a/x/</Prefix></CommonPrefixes>"
                                          "<CommonPrefixes><Prefix>a/y/</Prefix></CommonPrefixes>",
                "false", xmlns)));
    ObjectPage page = bucket_.list_objects_partial("a/", "/");
    ASSERT_EQ(page.objects.size(), 1u);
    const Object& object = page.objects[0];
    EXPECT_EQ(object.key(), "a/1");
    EXPECT_EQ(&object.bucket(), &bucket_);
    EXPECT_EQ(object.size, 1234);
    // A listing's tag loses its quotes, unlike the etag header, which process_headers keeps as
    // received.
    EXPECT_EQ(object.etag, "fba9dede5f27731c9771645a39863328");
    EXPECT_EQ(object.created, tz::utc().make(2009, 10, 12, 17, 50, 30));
    // A listing entry carries no user metadata, so the map holds just the key under "__path__".
    EXPECT_EQ(object.metadata, (std::map<std::string, std::string>{{"__path__", "a/1"}}));
    EXPECT_EQ(page.prefixes, (std::vector<std::string>{"a/x/", "a/y/"}));
    EXPECT_FALSE(page.next_marker);
  }
}

TEST_F(Listings, OnlyNonEmptyParametersAreSent) {
  for (int i = 0; i < 3; ++i) script_.answer(xml_answer(200, listing("")));
  bucket_.list_objects_partial();
  // An empty prefix or delimiter and a max-keys of 0 all mean "not given" and leave no trace in
  // the URL. The space in the marker becomes "+" in the query, whereas in a path it is sent as
  // "%20".
  bucket_.list_objects_partial("", "", "m k", 0);
  bucket_.list_objects_partial("p", "/", "", 5);
  EXPECT_EQ(sent()[0].url, "/Listing-Bucket/?encoding-type=url");
  EXPECT_EQ(sent()[1].url, "/Listing-Bucket/?marker=m+k&encoding-type=url");
  EXPECT_EQ(sent()[2].url, "/Listing-Bucket/?prefix=p&delimiter=/&max-keys=5&encoding-type=url");
}

TEST_F(Listings, NextMarkerRules) {
  struct Case {
    const char* what;
    std::string answer;
    std::optional<std::string> next;
  };
  // The marker comes from NextMarker if that is present and not empty, otherwise from the greatest
  // key. With the keys b, c, a the answer is "c"; taking the last one, "a", would list b and c
  // again. Without an exact "true" there is no next page, whatever the entries are.
  const Case cases[] = {
      {"not truncated", listing(contents("b") + contents("a")), std::nullopt},
      {"IsTruncated other than exactly true", listing(contents("b"), "True"), std::nullopt},
      {"truncated with NextMarker", listing("<NextMarker>p/</NextMarker>" + contents("a"), "true"),
       "p/"},
      {"truncated without NextMarker: greatest key, not the last",
       listing(contents("b") + contents("c") + contents("a"), "true"), "c"},
      {"empty NextMarker counts as none",
       listing("<NextMarker></NextMarker>" + contents("z"), "true"), "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.answer(xml_answer(200, c.answer));
    EXPECT_EQ(bucket_.list_objects_partial().next_marker, c.next);
  }
  // Truncated, but with no NextMarker, key or prefix to go on from. Ending quietly here would pass
  // off a partial listing as the whole one.
  script_.answer(xml_answer(200, listing("", "true")));
  EXPECT_THROW(bucket_.list_objects_partial(), ValueError) << "a truncated page with no way on";
}

TEST_F(Listings, AllPagesInOrderOneRequestEach) {
  script_.answer(xml_answer(200, listing(contents("a") + contents("b"), "true")));
  script_.answer(xml_answer(200, listing("<NextMarker>d/</NextMarker>" + contents("c") +
                                             "<CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes>",
                                         "true")));
  script_.answer(xml_answer(200, listing(contents("e"))));
  // The first page names no marker, so its greatest key "b" is sent next. The second names "d/",
  // which is sent although its greatest key is "c". The third is not truncated and ends the loop.
  ObjectListing all = bucket_.list_objects("", "/");
  EXPECT_EQ(keys_of(all.objects), (std::vector<std::string>{"a", "b", "c", "e"}));
  EXPECT_EQ(all.prefixes, (std::vector<std::string>{"d/"}));
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[0].url, "/Listing-Bucket/?delimiter=/&encoding-type=url");
  EXPECT_EQ(sent()[1].url, "/Listing-Bucket/?delimiter=/&marker=b&encoding-type=url");
  EXPECT_EQ(sent()[2].url, "/Listing-Bucket/?delimiter=/&marker=d/&encoding-type=url");
}

TEST_F(Listings, IterObjectsFetchesAPageOnlyWhenNeeded) {
  script_.answer(xml_answer(200, listing(contents("p/a") + contents("p/b"), "true")));
  script_.answer(xml_answer(200, listing(contents("p/c"))));
  ObjectIterator it = bucket_.iter_objects("p/");
  // Creating the iterator sends nothing; the first next() fetches the first page.
  EXPECT_TRUE(sent().empty()) << "nothing is asked before the first object";
  EXPECT_EQ(it.next()->key(), "p/a");
  EXPECT_EQ(it.next()->key(), "p/b");
  // Both objects of the first page came from one request. The second page is fetched when the
  // caller asks for a third object, with the greatest key "p/b" as marker.
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(it.next()->key(), "p/c");
  EXPECT_EQ(sent()[1].url, "/Listing-Bucket/?prefix=p/&marker=p/b&encoding-type=url");
  // The end is lasting: asking again after it gives nothing and sends no further request, as the
  // unchanged count shows.
  EXPECT_FALSE(it.next());
  EXPECT_FALSE(it.next());
  EXPECT_EQ(sent().size(), 2u);
}

// Both pages lead to the marker "a", the second one in answer to a request that already started
// from "a". The error comes after that second answer; without it the same page would be requested
// endlessly.
TEST_F(Listings, AMarkerThatDoesNotAdvanceEndsThePaging) {
  script_.answer(xml_answer(200, listing(contents("a"), "true")));
  script_.answer(xml_answer(200, listing(contents("a"), "true")));
  EXPECT_THROW(bucket_.list_objects(), ValueError);
  EXPECT_EQ(sent().size(), 2u);
}

// Keys come URL-encoded where the service honours "encoding-type=url", so that a key holding a
// control character (which XML 1.0 can't carry) lists like any other. The provider writes a space
// as "+" and keeps "/" in keys; the RADOS Gateway writes "%20" and "%2F" and leaves NextMarker
// (and the echoed Prefix and Marker) unencoded. An answer without EncodingType is plain.
TEST_F(Listings, EncodedKeysAreDecodedWhereTheServiceSaysSo) {
  const std::string kEncoded = "<EncodingType>url</EncodingType>";
  struct Case {
    const char* what;
    std::string answer;
    std::vector<std::string> keys;
    std::vector<std::string> prefixes;
    std::optional<std::string> next;
  };
  // In the encoded form "+" must become a space before "%2B" becomes a plus: "a+b%2Bc" is "a b+c",
  // and the reverse order would lose the plus. The gateway's plain NextMarker "x y/s+t/" must stay
  // untouched, since decoding it would turn its plus into a space and page on from the wrong
  // place. Where no marker is given, the greatest is picked among decoded keys and prefixes:
  // "b\x01", "c/" and "a/" give "c/".
  const Case cases[] = {
      {"the provider's form",
       kEncoded + "<NextMarker>d+e%2B%01%2F</NextMarker>" + contents("a+b%2Bc%01/%C3%A9") +
           "<CommonPrefixes><Prefix>d+e%2B%01/</Prefix></CommonPrefixes>",
       {"a b+c\x01/\xc3\xa9"},
       {"d e+\x01/"},
       "d e+\x01/"},
      {"the gateway's form: NextMarker plain",
       kEncoded + "<Prefix>x y/</Prefix><Marker>x y/a</Marker><NextMarker>x y/s+t/</NextMarker>" +
           contents("x%20y%2Fa%2Bb%0Ac") + "<CommonPrefixes><Prefix>x%20y/s%2Bt/</Prefix>" +
           "</CommonPrefixes>",
       {"x y/a+b\nc"},
       {"x y/s+t/"},
       "x y/s+t/"},
      {"the gateway's echoed markers with control characters, which XML 1.0 forbids",
       kEncoded + "<Prefix>x y/</Prefix><Marker>x y/a&#x1;</Marker>" +
           "<NextMarker>x y/b&#1;&#x0000f;&#9;</NextMarker>" + contents("x%20y%2Fb%01%0F%09"),
       {"x y/b\x01\x0f\t"},
       {},
       "x y/b\x01\x0f\t"},
      {"greatest of keys and prefixes",
       kEncoded + contents("b%01") + contents("c%2F") +
           "<CommonPrefixes><Prefix>a/</Prefix></CommonPrefixes>",
       {"b\x01", "c/"},
       {"a/"},
       "c/"},
      {"no EncodingType: plain, as the local server answers",
       "<NextMarker>a%20b</NextMarker>" + contents("a+b%20c") +
           "<CommonPrefixes><Prefix>d+e%2F/</Prefix></CommonPrefixes>",
       {"a+b%20c"},
       {"d+e%2F/"},
       "a%20b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pages are marked truncated so that a next marker is worked out in each case.
    script_.answer(xml_answer(200, listing(c.answer, "true")));
    ObjectPage page = bucket_.list_objects_partial("x y/", "/");
    EXPECT_EQ(keys_of(page.objects), c.keys);
    EXPECT_EQ(page.prefixes, c.prefixes);
    EXPECT_EQ(page.next_marker, c.next);
    // The request is the same for each form, because the service's answer alone decides whether
    // decoding applies.
    EXPECT_EQ(sent().back().url, "/Listing-Bucket/?prefix=x+y/&delimiter=/&encoding-type=url");
  }
}

// The marker of the next page is the decoded key, sent encoded as every query value is.
TEST_F(Listings, PagingOnFromADecodedKey) {
  // No NextMarker here, so the marker is the key: "p/a%01+b" decodes to "p/a", byte 1, a space and
  // "b", and encoding it again for the query gives "p/a%01+b". Sending the encoded key as if it
  // were plain would escape its percent sign a second time.
  script_.answer(
      xml_answer(200, listing("<EncodingType>url</EncodingType>" + contents("p/a%01+b"), "true")));
  script_.answer(xml_answer(200, listing("<EncodingType>url</EncodingType>" + contents("p/c"))));
  ObjectListing all = bucket_.list_objects("p/");
  EXPECT_EQ(keys_of(all.objects), (std::vector<std::string>{"p/a\x01 b", "p/c"}));
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].url, "/Listing-Bucket/?prefix=p/&marker=p/a%01+b&encoding-type=url");
}

// A service whose markers lead back to one it gave before would page for ever, growing the
// listing: both ways of paging stop at the first marker seen again.
TEST_F(Listings, MarkersThatCycleEndThePagingWithAClearError) {
  // The pages share the single key "k", so the explicit NextMarker alone steers the paging.
  auto page = [](const std::string& next_marker) {
    return xml_answer(
        200, listing("<NextMarker>" + next_marker + "</NextMarker>" + contents("k"), "true"));
  };
  struct Case {
    const char* what;
    std::vector<std::string> markers;  // the NextMarker of each page
    std::string repeated;
  };
  // The second case returns to m2 without ever repeating m1, and no marker equals the one directly
  // before it. Comparing with just the first or the previous marker would miss it, so the markers
  // already seen have to be remembered.
  const Case cases[] = {
      {"m1, m2, m1", {"m1", "m2", "m1"}, "m1"},
      {"m1, m2, m3, m2", {"m1", "m2", "m3", "m2"}, "m2"},
  };
  for (const Case& c : cases) {
    for (bool iterate : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (iterate ? ", iter_objects" : ", list_objects"));
      for (const std::string& marker : c.markers) script_.answer(page(marker));
      // Requests from earlier cases are still in sent(), so the count is taken as a difference.
      const size_t before = sent().size();
      try {
        if (iterate) {
          // The empty body is intended: next() in the condition does the paging, and the error is
          // expected to come out of it.
          for (ObjectIterator it = bucket_.iter_objects("p/"); it.next();) {
          }
        } else {
          bucket_.list_objects("p/");
        }
        ADD_FAILURE() << "paging ended";
      } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("goes in a circle"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("'p/'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("marker '" + c.repeated + "'"), std::string::npos)
            << e.what();
      }
      // One request per scripted page: paging stops on reading the repeated marker, before a
      // request with it goes out, and no answer is left over for the next round.
      EXPECT_EQ(sent().size() - before, c.markers.size());
    }
  }
}

TEST_F(Listings, MalformedAnswersAreParseErrors) {
  struct Case {
    const char* what;
    std::string answer;
  };
  // The control character reference fails here because the answer declares no EncodingType. In an
  // encoded answer the same reference is accepted inside the echoed markers, as the cases of
  // EncodedKeysAreDecodedWhereTheServiceSaysSo show.
  const Case cases[] = {
      {"timestamp without zone", listing(contents("a", "1", "2009-10-12T17:50:30"))},
      {"entry without a key", listing("<Contents><Size>1</Size></Contents>")},
      {"a control character in a plain answer", listing(contents("a&#x1;"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.answer(xml_answer(200, c.answer));
    EXPECT_THROW(bucket_.list_objects(), ValueError);
  }
  // A document cut off before its closing tags is not XML at all and raises the parser's own error
  // type, while the cases above are well-formed but hold unusable values.
  script_.answer(xml_answer(200, "<ListBucketResult><Contents>"));
  EXPECT_THROW(bucket_.list_objects(), XMLSyntaxError);
}

// A size that can't be one is the fault of that entry, not of the page: the page is read, and
// the object carries the fault (the file-system view refuses to read it, naming it).
TEST_F(Listings, AnEntryWithoutAUsableSizeIsMarkedNotFatal) {
  struct Case {
    const char* what;
    std::string entry;
    std::string fault;
  };
  // The fault quotes the text as received, so an empty size reads '' and differs from a missing
  // one. The twenty-digit number has digits only but does not fit into 64 bits, so it must be
  // refused rather than wrapped around.
  const Case cases[] = {
      {"not a number", contents("a", "12kB"), "its listing entry has an invalid size: '12kB'"},
      {"negative", contents("a", "-1"), "its listing entry has an invalid size: '-1'"},
      {"empty", contents("a", ""), "its listing entry has an invalid size: ''"},
      {"too large", contents("a", "99999999999999999999"),
       "its listing entry has an invalid size: '99999999999999999999'"},
      {"missing",
       "<Contents><Key>a</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified></Contents>",
       "its listing entry has no size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sound entry "b" follows the faulty one, to show that reading goes on past the fault.
    script_.answer(xml_answer(200, listing(c.entry + contents("b", "7"))));
    ObjectListing all = bucket_.list_objects();
    ASSERT_EQ(keys_of(all.objects), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(all.objects[0].fault, c.fault);
    // The size is left unset and not 0, so the object can't be mistaken for an empty one.
    EXPECT_FALSE(all.objects[0].size);
    EXPECT_FALSE(all.objects[1].fault);
    EXPECT_EQ(all.objects[1].size, 7);
  }
}

// Compatible services state real milliseconds; the record keeps the whole second.
TEST_F(Listings, LastModifiedToTheWholeSecond) {
  struct Case {
    const char* text;
    std::optional<tz::DateTime> when;  // none: the listing is refused
  };
  // Exactly three digits and a "Z" are required: ".7Z", no fraction at all, or an offset such as
  // "+01:00" is refused. The fraction is cut off, not rounded: 23:59:59.999 on 31 December stays
  // at second 59, where rounding up would move it into the next year.
  const Case cases[] = {
      {"2009-10-12T17:50:30.000Z", tz::utc().make(2009, 10, 12, 17, 50, 30)},
      {"2026-12-16T00:10:45.768Z", tz::utc().make(2026, 12, 16, 0, 10, 45)},
      {"2009-12-31T23:59:59.999Z", tz::utc().make(2009, 12, 31, 23, 59, 59)},
      {"2009-10-12T17:50:30.7Z", std::nullopt},
      {"2009-10-12T17:50:30Z", std::nullopt},
      {"2009-10-12T17:50:30.12aZ", std::nullopt},
      {"2009-10-12T17:50:30.123", std::nullopt},
      {"2009-10-12T17:50:30.123+01:00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    script_.answer(xml_answer(200, listing(contents("a", "1", c.text))));
    if (!c.when) {
      EXPECT_THROW(bucket_.list_objects(), ValueError);
      continue;
    }
    ObjectListing all = bucket_.list_objects();
    ASSERT_EQ(all.objects.size(), 1u);
    EXPECT_EQ(all.objects[0].created, *c.when);
  }
}

using BucketOps = testing::S3RequestTest;

// The names are deliberately out of alphabetical order, so that a sorted result would show, and
// the second date has non-zero milliseconds.
const char* kBucketList =
    "<ListAllMyBucketsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Owner><ID>o</ID>"
    "</Owner><Buckets><Bucket><Name>ops-zeta</Name><CreationDate>2006-02-03T16:45:09.000Z"
    "</CreationDate></Bucket><Bucket><Name>ops-alpha</Name><CreationDate>"
    "2006-02-03T16:41:58.123Z</CreationDate></Bucket></Buckets></ListAllMyBucketsResult>";

TEST_F(BucketOps, ListBucketsInAnswerOrderWithCreationDates) {
  script_.answer(xml_answer(200, kBucketList));
  std::vector<Bucket*> buckets = Bucket::list_buckets();
  ASSERT_EQ(buckets.size(), 2u);
  // Compared by address: a listed bucket is the very object that Bucket::get answers for its name.
  EXPECT_EQ(buckets[0], &Bucket::get("ops-zeta"));
  EXPECT_EQ(buckets[1], &Bucket::get("ops-alpha"));
  EXPECT_EQ(buckets[1]->created(), tz::utc().make(2006, 2, 3, 16, 41, 58))
      << "creation times to the millisecond are taken in whole seconds";
  EXPECT_EQ(sent()[0].host, "s3.amazonaws.com");
  EXPECT_EQ(sent()[0].url, "/");
  // exists() asks for the whole bucket list and looks for the name in it, so each call uses up one
  // list answer.
  script_.answer(xml_answer(200, kBucketList));
  EXPECT_TRUE(Bucket::get("ops-alpha").exists());
  script_.answer(xml_answer(200, kBucketList));
  EXPECT_FALSE(Bucket::get("Ops-Other").exists());
}

TEST_F(BucketOps, CreateInARegionWithAnAcl) {
  script_.answer(std::make_unique<FakeResponse>(200));
  Bucket& made = Bucket::create("Ops-West", std::string("private"), "US-West");
  EXPECT_EQ(made.name(), "Ops-West");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].method, "PUT");
  EXPECT_EQ(sent()[0].url, "/Ops-West/");
  EXPECT_EQ(sent()[0].headers.at("x-amz-acl"), "private");
  // The location is translated before it is sent: "US-West" goes out as "us-west-1".
  EXPECT_EQ(sent()[0].body,
            "<CreateBucketConfiguration><LocationConstraint>us-west-1"
            "</LocationConstraint></CreateBucketConfiguration>");
  // The name is looked up before the request is built, so the error comes without an answer queued
  // for it.
  EXPECT_THROW(Bucket::create("Ops-West", std::nullopt, "atlantis"), KeyError);
  EXPECT_EQ(sent().size(), 1u) << "an unknown location sends nothing";
}

TEST_F(BucketOps, DeleteBucketAndObject) {
  script_.answer(std::make_unique<FakeResponse>(204));
  script_.answer(std::make_unique<FakeResponse>(204));
  Bucket& bucket = Bucket::get("Ops-Delete");
  Object(bucket, "k 1").remove();
  bucket.remove();
  EXPECT_EQ(sent()[0].method, "DELETE");
  EXPECT_EQ(sent()[0].url, "/Ops-Delete/k%201");
  EXPECT_EQ(sent()[1].url, "/Ops-Delete/");
}

TEST_F(BucketOps, LoggingOffSendsTheDisabledDocument) {
  script_.answer(std::make_unique<FakeResponse>(200));
  // A null target switches logging off. That is sent as a document of its own, to the same
  // "?logging" address used for switching it on.
  Bucket::get("Ops-Logged").set_logging(nullptr);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].url, "/Ops-Logged/?logging");
  EXPECT_EQ(sent()[0].body, disabled_logging_document());
}

TEST_F(BucketOps, LoggingIntoAMissingBucketCreatesItFirst) {
  script_.answer(xml_answer(200, kBucketList));         // exists(): not listed
  script_.answer(std::make_unique<FakeResponse>(200));  // create the target
  script_.answer(std::make_unique<FakeResponse>(200));  // the logging update
  Bucket::get("Ops-Logged").set_logging(&Bucket::get("Ops-Log-Target"), "logs/");
  // The order matters: look for the target, create it with the ACL that lets the service write
  // logs there, then point the logging at it. The service can't be told to log into a bucket that
  // does not exist yet.
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[1].url, "/Ops-Log-Target/");
  EXPECT_EQ(sent()[1].headers.at("x-amz-acl"), "log-delivery-write");
  // The body is absent, not merely empty; a location document is sent when a region is given, as
  // in CreateInARegionWithAnAcl.
  EXPECT_FALSE(sent()[1].body) << "default region";
  EXPECT_EQ(sent()[2].url, "/Ops-Logged/?logging");
  EXPECT_EQ(sent()[2].body, enabled_logging_document("Ops-Log-Target", "logs/"));
}

TEST_F(BucketOps, GetLogging) {
  script_.answer(
      xml_answer(200,
                 "<BucketLoggingStatus xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                 "<LoggingEnabled><TargetBucket>ops-log-into</TargetBucket><TargetPrefix>x/"
                 "</TargetPrefix></LoggingEnabled></BucketLoggingStatus>"));
  // A status without a LoggingEnabled element means logging is off, which is reported as a null
  // bucket and an empty prefix.
  script_.answer(xml_answer(200, "<BucketLoggingStatus/>"));
  auto [target, prefix] = Bucket::get("Ops-Logged").get_logging();
  EXPECT_EQ(target, &Bucket::get("ops-log-into"));
  EXPECT_EQ(prefix, "x/");
  EXPECT_EQ(sent()[0].url, "/Ops-Logged/?logging");
  auto off = Bucket::get("Ops-Logged").get_logging();
  EXPECT_EQ(off.first, nullptr);
  EXPECT_EQ(off.second, "");
}

using Objects = testing::S3RequestTest;

TEST_F(Objects, ProcessHeadersTakesSizeEtagAndLowerCaseMetadata) {
  Object object(Bucket::get("Objects-Bucket"), "dir/file");
  // An old entry is planted to show that the metadata is replaced, not merged: it must be gone
  // afterwards, while "__path__" is there again.
  object.metadata["stale"] = "x";
  // Names lose their "x-amz-meta-" prefix. A header that is nothing but the prefix would leave an
  // empty name and is skipped, and other x-amz headers such as the request id are not metadata.
  object.process_headers({{"content-length", "2048"},
                          {"etag", "\"abc\""},
                          {"x-amz-meta-stream-format", "aes+bz2"},
                          {"x-amz-meta-compression", "bz2"},
                          {"x-amz-meta-", "no name"},
                          {"x-amz-request-id", "R"}});
  EXPECT_EQ(object.size, 2048);
  EXPECT_EQ(object.etag, "\"abc\"") << "as received";
  EXPECT_EQ(object.metadata,
            (std::map<std::string, std::string>{
                {"__path__", "dir/file"}, {"stream-format", "aes+bz2"}, {"compression", "bz2"}}));
  // An unusable length is an error here, unlike in a listing, where a bad size is merely noted on
  // its entry.
  EXPECT_THROW(object.process_headers({{"content-length", "lots"}}), ValueError);
  EXPECT_EQ(object.repr(), "<Object('dir/file')>");
}

TEST_F(Objects, IterDataAnswersTheUnreadBodyAfterTakingTheHeaders) {
  script_.answer(std::make_unique<FakeResponse>(
      200, "0123456789",
      http::Headers{{"content-length", "10"}, {"x-amz-meta-compression", "bz2"}}));
  Object object(Bucket::get("Objects-Bucket"), "f");
  // Size and metadata are set from the headers by the time this returns, while the body is still
  // waiting in the response for the caller to read.
  auto response = object.iter_data();
  EXPECT_EQ(object.size, 10);
  EXPECT_EQ(object.metadata.at("compression"), "bz2");
  // This has to be checked before read(), which consumes the body.
  EXPECT_FALSE(response->finished());
  EXPECT_EQ(response->read(), "0123456789");
  EXPECT_EQ(sent()[0].method, "GET");
}

TEST_F(Objects, IterDataIsNotRetried) {
  // One answer is enough: the same InternalError that a completion retries goes straight to the
  // caller here, after a single request.
  script_.answer(error_answer(500, "InternalError"));
  Object object(Bucket::get("Objects-Bucket"), "f");
  EXPECT_THROW(object.iter_data(), S3ServiceError);
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace vesk::aws::s3
