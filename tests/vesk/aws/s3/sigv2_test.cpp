#include "vesk/aws/s3/sigv2.h"

#include <gtest/gtest.h>

namespace vesk::aws::s3::sigv2 {
namespace {

TEST(SigV2, AsctimeDatePadsTheDayWithASpace) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {1175024202, "Tue Mar 27 19:36:42 2007"},
      {1341637567, "Sat Jul  7 05:06:07 2012"},  // day 7: two spaces
      {0, "Thu Jan  1 00:00:00 1970"},
      {951782400, "Tue Feb 29 00:00:00 2000"},       // leap day
      {1704067199.999, "Sun Dec 31 23:59:59 2023"},  // fractions are dropped, not rounded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(asctime_date(c.seconds), c.text);
  }
}

struct CanonicalCase {
  const char* what;
  const char* method;
  const char* path;
  http::Headers headers;
  const char* expected;
};

TEST(SigV2, CanonicalStrings) {
  const CanonicalCase cases[] = {
      {"published GET example: empty MD5 and type lines added",
       "GET",
       "/johnsmith/photos/puppy.jpg",
       {{"Date", "Tue, 27 Mar 2007 19:36:42 +0000"}},
       "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg"},
      {"listing parameters are not signed",
       "GET",
       "/bucket/?prefix=a%2F&delimiter=%2F&marker=m",
       {{"Date", "D"}},
       "GET\n\n\nD\n/bucket/"},
      {"a sub-resource is signed",
       "GET",
       "/bucket/?logging",
       {{"Date", "D"}},
       "GET\n\n\nD\n/bucket/?logging"},
      {"sub-resources sorted, values kept, others dropped",
       "PUT",
       "/b/k?uploadId=7&partNumber=2&max-keys=3&acl",
       {{"Date", "D"}},
       "PUT\n\n\nD\n/b/k?acl&partNumber=2&uploadId=7"},
      {"a name that only starts like a sub-resource is not one",
       "GET",
       "/b/?aclx=1&loggingx",
       {{"Date", "D"}},
       "GET\n\n\nD\n/b/"},
      {"metadata in byte order after MD5, empty type and date",
       "PUT",
       "/b/k",
       {{"x-amz-meta-stream-format", "aes"},
        {"Content-MD5", "XrY7u+Ae7tCTyyK7j1rNww=="},
        {"X-Amz-Meta-Compression", " bz2 "},
        {"Date", "D"},
        {"x-amz-meta-Z", "z"}},
       "PUT\nXrY7u+Ae7tCTyyK7j1rNww==\n\nD\nx-amz-meta-compression:bz2\n"
       "x-amz-meta-stream-format:aes\nx-amz-meta-z:z\n/b/k"},
      {"storage class is one canonical line; other headers don't count",
       "PUT",
       "/b/k",
       {{"x-amz-storage-class", "REDUCED_REDUNDANCY"},
        {"content-type", "text/plain"},
        {"content-length", "5"},
        {"Date", "D"}},
       "PUT\n\ntext/plain\nD\nx-amz-storage-class:REDUCED_REDUNDANCY\n/b/k"},
      {"x-amz-date sorts after date and both are kept",
       "DELETE",
       "/b/k",
       {{"Date", "D"}, {"x-amz-date", "X"}},
       "DELETE\n\n\nD\nx-amz-date:X\n/b/k"},
  };
  for (const CanonicalCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(canonical_string(c.method, c.path, c.headers), c.expected);
  }
}

}  // namespace
}  // namespace vesk::aws::s3::sigv2
