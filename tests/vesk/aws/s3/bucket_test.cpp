// Bucket records and the documents of the storage API (no requests).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/s3_test_fixture.h"
#include "vesk/errors.h"
#include "vesk/tz/zones.h"

namespace vesk::aws::s3 {
namespace {

TEST(Bucket, OneRecordPerName) {
  Bucket& first = Bucket::get("Backup");
  Bucket& second = Bucket::get("Backup");
  EXPECT_EQ(&first, &second);
  EXPECT_TRUE(first == second);
  // Names are compared with their case, so "Backup" and "backup" are two records.
  EXPECT_FALSE(first == Bucket::get("backup"));
  EXPECT_EQ(first.repr(), "<Bucket('Backup')>");
}

TEST(Bucket, ConcurrentCreationOfANewNameGivesOneRecord) {
  constexpr int kThreads = 8;
  // The vector has its full size before the threads start, so each one writes to its own slot and
  // needs no lock. The slots are read after join.
  std::vector<Bucket*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &Bucket::get("bucket-made-by-racing-threads"); });
  }
  for (auto& t : threads) t.join();
  for (Bucket* b : seen) EXPECT_EQ(b, seen[0]);
}

TEST(Bucket, NamesAndAddressingStyle) {
  struct Case {
    const char* name;
    const char* name_str;
    bool use_domain;
  };
  // Names that can't be host names are percent-encoded for the path, "/" and "?" included, so that
  // a name stays one path segment. The literal with \xbc is split because the "c" after it is a
  // hex digit and would be taken into the escape.
  const Case cases[] = {
      {"Backup", "Backup", false},             // upper case: path style
      {"my.backups-2", "my.backups-2", true},  // dotted lower case: virtual host
      {"with space", "with%20space", false},
      {"slash/and?query", "slash%2Fand%3Fquery", false},
      {"b\xc3\xbc"
       "cket",
       "xn--bcket-kva", true},  // Unicode: its IDNA form
      {"under_score", "under_score", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bucket& bucket = Bucket::get(c.name);
    EXPECT_EQ(bucket.name(), c.name);
    EXPECT_EQ(bucket.name_str(), c.name_str);
    EXPECT_EQ(bucket.use_domain(), c.use_domain);
  }
}

TEST(Bucket, IdnaFormSharesTheRecordOfTheUnicodeName) {
  // The ASCII form is asked for first, so the record is made from it and must still carry the
  // Unicode name. Otherwise the two spellings would be separate records with separate routing.
  Bucket& ascii = Bucket::get("xn--bcket-kva");
  Bucket& unicode = Bucket::get(
      "b\xc3\xbc"
      "cket");
  EXPECT_EQ(&ascii, &unicode);
  EXPECT_EQ(ascii.name(),
            "b\xc3\xbc"
            "cket");
  EXPECT_EQ(ascii.ascii_name(), "xn--bcket-kva");
  EXPECT_THROW(Bucket::get("xn--a-ecp.xn--"), ValueError) << "an ACE label that decodes to nothing";
}

TEST(Bucket, RoutingFieldsBelongToTheServiceHostTheyWereLearnedUnder) {
  Bucket& bucket = testing::fresh_bucket("routing-fields");
  EXPECT_FALSE(bucket.endpoint());
  // The second argument is the service host under which the endpoint was learned. A lookup for
  // another host finds nothing, so a bucket of the same name at another service is not sent to the
  // wrong place.
  bucket.set_endpoint("routing.s3-eu.example", "s3.example");
  EXPECT_EQ(bucket.endpoint(), "routing.s3-eu.example");
  EXPECT_EQ(bucket.endpoint_for("s3.example"), "routing.s3-eu.example");
  EXPECT_FALSE(bucket.endpoint_for("other.example"));
  bucket.set_region("eu-west-1", "s3.example");
  EXPECT_EQ(bucket.region_for("s3.example"), "eu-west-1");
  EXPECT_FALSE(bucket.region_for("other.example"));
}

TEST(ParseDatetime, ReadsTheExactListingForm) {
  tz::DateTime when = parse_datetime("2009-10-12T17:50:30.000Z");
  EXPECT_EQ(when, tz::utc().make(2009, 10, 12, 17, 50, 30));
  // 14529 days of 86400 seconds make 1255305600, and 17:50:30 adds 64230.
  EXPECT_EQ(when.timestamp(), 1255369830);
}

TEST(ParseDatetime, MillisecondsOnlyWhereAsked) {
  EXPECT_THROW(parse_datetime("2009-10-12T17:50:30.708Z"), ValueError);
  // The milliseconds are accepted and then dropped, not rounded: 30.708 gives second 30. Even with
  // the flag, exactly three digits are required.
  EXPECT_EQ(parse_datetime("2009-10-12T17:50:30.708Z", true),
            tz::utc().make(2009, 10, 12, 17, 50, 30));
  EXPECT_THROW(parse_datetime("2009-10-12T17:50:30.7Z", true), ValueError);
  EXPECT_THROW(parse_datetime("2009-10-12T17:50:30Z", true), ValueError);
}

TEST(ParseDatetime, RefusesEveryOtherForm) {
  // A listing time must match in full, so near misses are refused too: an offset for "Z", a space
  // for "T", a one-digit month, hour 24 or a leading blank.
  const char* texts[] = {
      "2009-10-12T17:50:30.123Z",  // milliseconds other than .000
      "2009-10-12T17:50:30Z",      // none at all
      "2009-10-12T17:50:30.000",   // no zone
      "2009-10-12T17:50:30.000+01:00", "2009-10-12 17:50:30.000Z",
      "2009-1-12T17:50:30.000Z",
      "2009-13-12T17:50:30.000Z",  // month out of range
      "2009-02-30T17:50:30.000Z",  // day out of range
      "2009-10-12T24:00:00.000Z",      "",
      " 2009-10-12T17:50:30.000Z",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_datetime(text), ValueError);
  }
}

TEST(LocationBody, RegionsByNormalisedLocationId) {
  struct Case {
    const char* location;
    const char* constraint;
  };
  // Ids are lowered and "-" becomes "_" before the lookup, so "us-west" and "US_WEST" meet in one
  // entry. The default location needs no body at all.
  const Case cases[] = {
      {"us", ""},
      {"US", ""},
      {"us-west", "us-west-1"},
      {"US_WEST", "us-west-1"},
      {"eu", "EU"},
      {"Singapore", "ap-southeast-1"},
      {"japan", "ap-northeast-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const std::string expected =
        *c.constraint ? std::string("<CreateBucketConfiguration><LocationConstraint>") +
                            c.constraint + "</LocationConstraint></CreateBucketConfiguration>"
                      : "";
    EXPECT_EQ(location_body(c.location), expected);
  }
  try {
    location_body("Mars-1");
    FAIL() << "an unknown location must be refused";
  } catch (const KeyError& e) {
    // The error quotes the normalised key: "Mars-1" has become mars_1.
    EXPECT_STREQ(e.what(), "'mars_1'");
  }
}

TEST(RegionBody, ARegionAsTheServiceNamesItOrNoneForTheDefault) {
  EXPECT_EQ(region_body(""), "");
  EXPECT_EQ(region_body("us-east-1"), "");
  EXPECT_EQ(region_body("eu-central-1"),
            "<CreateBucketConfiguration><LocationConstraint>eu-central-1</LocationConstraint>"
            "</CreateBucketConfiguration>");
  // The text goes into XML, so anything but a plain region name is refused, down to a single
  // trailing line break.
  for (const char* refused : {"EU Central", "a<b>", "eu-central-1\n"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(region_body(refused), ValueError);
  }
}

TEST(LoggingDocuments, AreByteExact) {
  // The whole text is compared, so the blank before "?>" and the line break after the declaration
  // are part of what must stay the same.
  EXPECT_EQ(enabled_logging_document("logs", "backup/"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<BucketLoggingStatus xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<LoggingEnabled><TargetBucket>logs</TargetBucket>"
            "<TargetPrefix>backup/</TargetPrefix></LoggingEnabled></BucketLoggingStatus>");
  EXPECT_EQ(disabled_logging_document(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<BucketLoggingStatus xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "</BucketLoggingStatus>");
}

TEST(LoggingDocuments, EscapeTextAndKeepAnEmptyPrefixAsStartAndEndTag) {
  EXPECT_EQ(enabled_logging_document("b\xc3\xbc"
                                     "cket",
                                     "a&b<"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<BucketLoggingStatus xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<LoggingEnabled><TargetBucket>b\xc3\xbc"
            "cket</TargetBucket>"
            "<TargetPrefix>a&amp;b&lt;</TargetPrefix></LoggingEnabled></BucketLoggingStatus>");
  // The search is for the written-out pair of tags, so a self-closing TargetPrefix would fail here
  // although it means the same in XML.
  EXPECT_NE(enabled_logging_document("logs", "").find("<TargetPrefix></TargetPrefix>"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::aws::s3
